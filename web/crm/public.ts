// What other areas may use of the CRM (they never reach into its other modules): the book's
// client search and loading state, and the sample book's switch.
export { indexClients, searchClients, type ClientIndex } from "./signals";
export { sampleModeOn } from "./sample-mode";
export { SAMPLE_OFF, sampleSource } from "./source";
export { Loaded } from "./ui";
export { useBook } from "./use-crm";
