// The framework's opener service: hands a URL to the desktop's default program.
import { invoke } from "../core";

export const OPEN_URL_COMMAND = "system.open";

export async function openUrl(url: string): Promise<void> {
  await invoke(OPEN_URL_COMMAND, { url });
}
