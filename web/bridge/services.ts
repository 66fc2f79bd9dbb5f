// Shell services are loaded on first use; one loading promise per module, so concurrent first
// calls share a single load.
type AppService = typeof import("./services/app");
type HttpService = typeof import("./services/http");
type OpenerService = typeof import("./services/opener");

let appService: Promise<AppService> | null = null;
let httpService: Promise<HttpService> | null = null;
let openerService: Promise<OpenerService> | null = null;

export function loadAppService(): Promise<AppService> {
  appService ??= import("./services/app");
  return appService;
}

export function loadHttpService(): Promise<HttpService> {
  httpService ??= import("./services/http");
  return httpService;
}

export function loadOpenerService(): Promise<OpenerService> {
  openerService ??= import("./services/opener");
  return openerService;
}
