// The card of a call cut off when the program closed, held so it can be resumed.
import { CUT_OFF_TAG, othersText, resumeText, type CutOffCard } from "./recovery";

export function CutOffCardView({
  card,
  onResume,
  onAdd,
  onClose,
}: {
  card: CutOffCard;
  onResume?: () => void;
  onAdd?: () => void;
  onClose?: () => void;
}) {
  const others = othersText(card.ahead);
  return (
    <section className="nt-card nt-cutoff" aria-label="Cut-off call">
      <span className="nt-tag">{CUT_OFF_TAG}</span>
      <h2>{card.client}</h2>
      <p>{resumeText(card.resumeUntil)}</p>
      {others && <p className="kiv-notice">{others}</p>}
      {card.note && <p className="kiv-error">{card.note}</p>}
      <div className="kiv-row">
        {onResume && (
          <button type="button" className="kiv-button" onClick={onResume}>
            Resume
          </button>
        )}
        {onAdd && (
          <button type="button" className="kiv-button secondary" onClick={onAdd}>
            Add the rest
          </button>
        )}
        {onClose && (
          <button type="button" className="kiv-button link" onClick={onClose}>
            Close
          </button>
        )}
      </div>
    </section>
  );
}
