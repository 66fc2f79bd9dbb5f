import { IN_SHELL } from "./core";
import { loadHttpService, loadOpenerService } from "./services";

/**
 * Fetch for the application server and the sign-in token endpoint: inside the shell the request
 * leaves through the shell's native HTTP service, outside it is the browser's own fetch.
 */
export async function appFetch(input: string | URL, init?: RequestInit): Promise<Response> {
  if (!IN_SHELL) return fetch(input, init);
  const http = await loadHttpService();
  return http.nativeFetch(input, init);
}

/** Opens a URL in the system browser or mail program; falls back to the page itself. */
export async function openExternal(url: string): Promise<void> {
  if (IN_SHELL) {
    try {
      const opener = await loadOpenerService();
      await opener.openUrl(url);
      return;
    } catch {
      // fall through to the page's own way
    }
  }
  try {
    window.open(url, "_blank", "noopener");
  } catch {
    // nothing else to try
  }
}
