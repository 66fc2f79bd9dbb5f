export const CALL_LANGUAGES = ["en", "es", "both"] as const;
export type CallLanguage = (typeof CALL_LANGUAGES)[number];
export const CALL_LANGUAGE_DEFAULT: CallLanguage = "en";
export const CALL_LANGUAGE_KEY = "kiv.callLanguage";

/** Lenient reading of a language setting; null when the text names none of ours. */
export function parseCallLanguage(value: unknown): CallLanguage | null {
  if (typeof value !== "string") return null;
  const v = value.trim().toLowerCase();
  if (v === "en" || v === "english" || v.startsWith("en-") || v.startsWith("en_")) return "en";
  if (
    v === "es" ||
    v === "spanish" ||
    v === "español" ||
    v === "espanol" ||
    v.startsWith("es-") ||
    v.startsWith("es_")
  )
    return "es";
  if (v === "both" || v === "auto" || v === "en+es" || v === "es+en") return "both";
  return null;
}

let current: CallLanguage = CALL_LANGUAGE_DEFAULT;

function readDeviceSetting(): string | null {
  try {
    return localStorage.getItem(CALL_LANGUAGE_KEY);
  } catch {
    return null;
  }
}

/** The account's language if it parses, else the device setting if it parses, else English. */
export function resolveCallLanguage(account?: Record<string, unknown> | null): CallLanguage {
  const fromAccount = parseCallLanguage(account?.call_language) ?? parseCallLanguage(account?.callLanguage);
  current = fromAccount ?? parseCallLanguage(readDeviceSetting()) ?? CALL_LANGUAGE_DEFAULT;
  return current;
}

export function currentCallLanguage(): CallLanguage {
  return current;
}

export function saveCallLanguage(language: CallLanguage): void {
  current = language;
  try {
    localStorage.setItem(CALL_LANGUAGE_KEY, language);
  } catch {
    // a full or blocked storage keeps the choice for this page run only
  }
}

export function speechLocales(language: string): string[] {
  if (language === "es") return ["es-US", "es-MX"];
  if (language === "both") return ["en-US", "es-US"];
  return ["en-US"];
}
