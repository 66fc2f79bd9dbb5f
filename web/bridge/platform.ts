export type DesktopOs = "windows" | "linux" | "mac";

function currentUserAgent(): string {
  return typeof navigator === "undefined" ? "" : navigator.userAgent ?? "";
}

/** Which desktop system a user-agent text names. */
export function desktopOs(userAgent: string = currentUserAgent()): DesktopOs {
  const ua = userAgent.toLowerCase();
  if (ua.includes("windows")) return "windows";
  if (ua.includes("linux") && !ua.includes("android")) return "linux";
  return "mac";
}

/** The shell family: Windows or the Mac-style one. */
export function shellPlatform(userAgent: string = currentUserAgent()): "windows" | "mac" {
  return userAgent.toLowerCase().includes("windows") ? "windows" : "mac";
}
