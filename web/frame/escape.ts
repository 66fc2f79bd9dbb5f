/** Sent on Escape: the open menu or modal closes itself. */
export const ESCAPE_EVENT = "kiv:escape";
