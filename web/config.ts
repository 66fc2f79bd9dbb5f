// Build configuration of the page. Values come from Vite's environment (`VITE_KIV_*`, see
// .env.development and .env.production); none of them is a secret.

const env = import.meta.env;

function pageOrigin(): string | null {
  if (typeof window === "undefined") return null;
  const { protocol, origin } = window.location;
  return protocol === "http:" || protocol === "https:" ? origin : null;
}

/** The stand-in's loopback address for a port given to the build (54321 unless one from 1024 to 65535). */
export function standinUrl(port: string | undefined): string {
  const v = (port ?? "").trim();
  const n = /^[0-9]{1,5}$/.test(v) ? Number(v) : NaN;
  return `http://127.0.0.1:${n >= 1024 && n <= 65535 ? n : 54321}`;
}

/** Where the stand-in backend listens during development (./run.sh passes KIV_STANDIN_PORT). */
export const STANDIN_URL = standinUrl(env.VITE_KIV_STANDIN_PORT);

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
