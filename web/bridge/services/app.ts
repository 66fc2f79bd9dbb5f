// The framework's application service: read-only facts about the program.
import { invoke } from "../core";

export const APP_NAME_COMMAND = "app.name";
export const APP_VERSION_COMMAND = "app.version";

export function getName(): Promise<string> {
  return invoke<string>(APP_NAME_COMMAND);
}

export function getVersion(): Promise<string> {
  return invoke<string>(APP_VERSION_COMMAND);
}
