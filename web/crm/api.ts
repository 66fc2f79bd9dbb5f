// The CRM's requests go through the shared server module.
export * from "../server/fetch";
