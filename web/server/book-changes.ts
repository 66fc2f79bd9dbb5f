// A write that changes the book outside the CRM's own screens (a call's note, an outcome that moves
// a deal) is announced here, so every screen showing the book loads it again without a reload.
const listeners = new Set<() => void>();

/** Says that the server's book changed (notes filed, a deal moved). */
export function announceBookChange(): void {
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch (err) {
      console.warn("kiv: a book listener failed", err);
    }
  }
}

/** Calls `fn` after each change; returns the function that stops it. */
export function onBookChange(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
