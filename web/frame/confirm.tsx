import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { ESCAPE_EVENT } from "./escape";

export interface ConfirmRequest {
  title: string;
  body?: string;
  confirmLabel: string;
  cancelLabel?: string;
}

type Ask = (req: ConfirmRequest) => Promise<boolean>;
const ConfirmContext = createContext<Ask>(async () => false);

export function useConfirm(): Ask {
  return useContext(ConfirmContext);
}

/** Hosts one confirmation dialog at a time for every screen. */
export function ConfirmHost({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState<(ConfirmRequest & { answer: (yes: boolean) => void }) | null>(null);
  const ask = useCallback<Ask>(
    (req) =>
      new Promise<boolean>((resolve) => {
        setOpen({
          ...req,
          answer: (yes) => {
            setOpen(null);
            resolve(yes);
          },
        });
      }),
    [],
  );
  useEffect(() => {
    if (!open) return;
    const onEscape = () => open.answer(false);
    window.addEventListener(ESCAPE_EVENT, onEscape);
    return () => window.removeEventListener(ESCAPE_EVENT, onEscape);
  }, [open]);
  return (
    <ConfirmContext.Provider value={ask}>
      {children}
      {open && (
        <div className="kiv-modal-backdrop">
          <div role="dialog" aria-modal="true" aria-labelledby="kiv-confirm-title" className="kiv-modal">
            <h2 id="kiv-confirm-title">{open.title}</h2>
            {open.body && <p>{open.body}</p>}
            <div className="kiv-row">
              <button type="button" className="kiv-button secondary" onClick={() => open.answer(false)}>
                {open.cancelLabel ?? "Cancel"}
              </button>
              <button type="button" className="kiv-button" onClick={() => open.answer(true)}>
                {open.confirmLabel}
              </button>
            </div>
          </div>
        </div>
      )}
    </ConfirmContext.Provider>
  );
}
