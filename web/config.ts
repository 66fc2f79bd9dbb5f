// Build configuration of the page. Values come from Vite's environment (`VITE_KIV_*`, see
// .env.development and .env.production); none of them is a secret.

const env = import.meta.env;

function pageOrigin(): string | null {
  if (typeof window === "undefined") return null;
  const { protocol, origin } = window.location;
  return protocol === "http:" || protocol === "https:" ? origin : null;
}

/** Where the stand-in backend listens by default during development. */
export const STANDIN_URL = "http://127.0.0.1:54321";

function configured(value: string | undefined): string {
  const v = (value ?? "").trim();
  // "same-origin" serves the page and the backend from one server (the local stand-in does that).
  if (v === "same-origin") return pageOrigin() ?? STANDIN_URL;
  return v.replace(/\/+$/, "");
}

/** The hosted backend's project address (authentication and tables). */
export const BACKEND_URL = configured(env.VITE_KIV_BACKEND_URL) || STANDIN_URL;
/** The backend's publishable client key. */
export const BACKEND_KEY = (env.VITE_KIV_BACKEND_KEY ?? "").trim();
/** The product's application server (workspace, membership, signals). */
export const KIV_ORIGIN = configured(env.VITE_KIV_ORIGIN) || BACKEND_URL;
/**
 * Whether application-server requests leave through the shell's HTTP service ("shell", the default)
 * or the page's own fetch ("page"). The shell's allow-list names only the deployment's https
 * origins, so a build against the local stand-in uses the page's fetch (the stand-in answers CORS).
 */
export const SERVER_FETCH_THROUGH_SHELL = (env.VITE_KIV_SERVER_FETCH ?? "").trim() !== "page";
/** Whether a Google client id is the repository's stand-in (its project number all zeros): it
 * counts as none, as it does in the shell. */
export function googlePlaceholderId(id: string): boolean {
  return /^0+-/.test(id);
}
/** The Google OAuth client id of the installed-application type; empty hides Google sign-in. */
export const GOOGLE_CLIENT_ID = ((id) => (googlePlaceholderId(id) ? "" : id))((env.VITE_KIV_GOOGLE_CLIENT_ID ?? "").trim());
/** Google's published OAuth 2.0 endpoints. */
export const GOOGLE_AUTH_ENDPOINT = "https://accounts.google.com/o/oauth2/v2/auth";
export const GOOGLE_TOKEN_ENDPOINT = "https://oauth2.googleapis.com/token";
