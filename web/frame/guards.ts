// Which screens a person may see, decided from the path alone so every route is guarded the same way.
import type { View } from "../crm/workspace";

const SETTER = new Set([
  "home", "new", "deals", "contacts", "resources", "signals", "clients", "client",
  "contact-new", "contact-edit", "contacts-import", "kiv-setter-call",
]);
const ADVISOR = new Set([
  "today", "my-leads", "calendar", "ask-vela", "kiv-advisor-client", "lead", "thread", "notifications",
]);
const EVERY_MEMBER = new Set([
  "signal", "what-do-you-sell", "notetaker", "kiv-settings", "kiv-customize", "kiv-profile", "kiv-call-notes", "kiv-refer", "account",
]);

export interface Who {
  signedIn: boolean;
  member: boolean;
  view: View | null;
}

export function homeFor(view: View | null): string {
  return view === "advisor" ? "/today" : "/home";
}

/** The path to go to instead, or null when this one may be shown. */
export function redirectFor(pathname: string, who: Who): string | null {
  const first = pathname.split("/").filter(Boolean)[0] ?? "";
  if (!who.signedIn) return first === "sign-in" ? null : "/sign-in";
  if (!who.member) return first === "no-access" ? null : "/no-access";
  const home = homeFor(who.view);
  if (first === "" || first === "sign-in" || first === "no-access") return home;
  if (EVERY_MEMBER.has(first)) return null;
  if (SETTER.has(first)) return who.view === "setter" ? null : home;
  if (ADVISOR.has(first)) return who.view === "advisor" ? null : home;
  return home;
}
