// The one door both the note-taker and the CRM use to reach the application server: requests with
// the bearer token and one error shape, and the news that the book changed.
export { ApiError, apiFetch, DEFAULT_FAILURE, NO_CONNECTION, serverFetch, SIGN_IN_AGAIN } from "./fetch";
export { announceBookChange, onBookChange } from "./book-changes";
export type { ClientNote, ClientRow } from "./records";
