// "Schedule": book a new client with a financial expert, one question at a time, then a review.
import { Link } from "@tanstack/react-router";
import { useEffect, useMemo, useRef, useState } from "react";
import { useConfirm } from "../frame/confirm";
import { duplicateIn, type DuplicateOf } from "./duplicates";
import { refresh } from "./load";
import { useBookingOptions } from "./signal-screen";
import { formatWhen } from "./times";
import type { BookingOptions } from "./types";
import { Loaded, Screen, SlotPicker, useAction, bookOrDrop } from "./ui";
import { useBook, useCrm } from "./use-crm";
import {
  checkEmail, checkStep, DONT_KNOW, formatPhone, parseAmount, reviewErrors, shownAnswer, STATES, stepsToAsk,
  type Answers, type Step, type StepKey,
} from "./wizard";

function StepInput({
  step,
  value,
  onChange,
  options,
  answers,
  onEnter,
}: {
  step: Step;
  value: string;
  onChange: (v: string, extra?: Answers) => void;
  options: BookingOptions;
  answers: Answers;
  onEnter: () => void;
}) {
  const ref = useRef<HTMLInputElement & HTMLTextAreaElement & HTMLSelectElement>(null);
  useEffect(() => {
    ref.current?.focus();
  }, [step.key]);
  const keys = { onKeyDown: (e: React.KeyboardEvent) => e.key === "Enter" && !e.shiftKey && (e.preventDefault(), onEnter()) };
  switch (step.kind) {
    case "expert":
      return (
        <div className="crm-choices" role="group" aria-label={step.question}>
          {options.experts.map((x) => (
            <button key={x.id} type="button" aria-pressed={value === x.id} onClick={() => onChange(x.id, { time: "" })}>
              {x.name}
            </button>
          ))}
          {options.experts.length === 0 && <p className="crm-muted">No financial expert is set up in this workspace yet.</p>}
        </div>
      );
    case "choice":
      return (
        <div className="crm-choices" role="group" aria-label={step.question}>
          {step.choices!.map((c) => (
            <button key={c} type="button" aria-pressed={value === c} onClick={() => onChange(c)}>
              {c}
            </button>
          ))}
        </div>
      );
    case "state":
      return (
        <select ref={ref} className="crm-select" aria-label={step.question} value={value} onChange={(e) => onChange(e.target.value)}>
          <option value="">Pick a state</option>
          {STATES.map((s) => (
            <option key={s}>{s}</option>
          ))}
        </select>
      );
    case "money":
      return (
        <div className="crm-form">
          <input ref={ref} className="crm-search" inputMode="numeric" aria-label={step.question} placeholder="$0" value={value === DONT_KNOW ? "" : value} onChange={(e) => onChange(e.target.value)} {...keys} />
          <div className="crm-choices">
            <button type="button" aria-pressed={value === DONT_KNOW} onClick={() => onChange(DONT_KNOW)}>
              {DONT_KNOW}
            </button>
          </div>
          {parseAmount(value) !== null && <span className="crm-muted">{shownAnswer("uncovered", value)}</span>}
        </div>
      );
    case "long":
      return <textarea ref={ref} className="crm-select" style={{ width: "100%", maxWidth: 520, minHeight: 110 }} aria-label={step.question} value={value} onChange={(e) => onChange(e.target.value)} />;
    case "time":
      return (
        <SlotPicker
          experts={options.experts}
          fixedExpert={answers.expert}
          value={value && answers.expert ? { expertId: answers.expert, slot: value, at: "" } : null}
          onChange={(p) => onChange(p?.slot ?? "")}
          clientState={answers.state}
        />
      );
    default:
      return (
        <input
          ref={ref}
          className="crm-search"
          aria-label={step.question}
          type={step.kind === "email" ? "email" : step.kind === "phone" ? "tel" : "text"}
          inputMode={step.kind === "number" ? "numeric" : undefined}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          {...keys}
        />
      );
  }
}

function Wizard({ options, known, clientId, signalId }: { options: BookingOptions; known: Answers; clientId?: string; signalId?: string }) {
  const crm = useCrm();
  const confirm = useConfirm();
  const [answers, setAnswers] = useState<Answers>(() => ({ ...known, expert: options.experts.length === 1 ? options.experts[0].id : undefined }));
  const [at, setAt] = useState(0);
  const [review, setReview] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const steps = useMemo(() => stepsToAsk(known, answers), [known, answers]);
  const step = steps[Math.min(at, steps.length - 1)];

  // A new client whose phone or e-mail is already in the book: the setter says whether it is the
  // same person (book that client) or another (add anyway) before anything is booked.
  const [dup, setDup] = useState<(DuplicateOf & { saveOnly: boolean }) | null>(null);
  const submit = useAction(async (saveOnly: boolean, as: { clientId?: string; anyway?: boolean } = {}) => {
    try {
      await save(saveOnly, as);
      setDup(null);
    } catch (err) {
      const d = !clientId && !as.clientId && !as.anyway ? duplicateIn(err) : null;
      if (!d) throw err;
      setDup({ ...d, saveOnly });
    }
  });
  const save = async (saveOnly: boolean, as: { clientId?: string; anyway?: boolean }) => {
    const slot = saveOnly ? undefined : answers.time;
    const existing = clientId ?? as.clientId;
    const details: Record<string, string> = {};
    for (const k of ["money", "age", "income", "retired", "married", "uncovered", "socialSecurity", "why", "depth", "personality", "toldPlanner", "notes"] as StepKey[])
      if (answers[k]) details[k] = shownAnswer(k, answers[k]);
    const email = answers.email ? checkEmail(answers.email) : null;
    const res = await bookOrDrop(() => crm.book({
      clientId: existing,
      signalId,
      onDuplicate: as.anyway ? "add" : undefined,
      client: existing
        ? undefined
        : {
            firstName: answers.firstName ?? "", lastName: answers.lastName ?? "", phone: formatPhone(answers.phone ?? "") ?? "",
            state: (answers.state ?? "").toUpperCase(), email: email && "value" in email && email.value !== DONT_KNOW ? email.value : "",
            money: answers.money,
          },
      expertId: saveOnly ? undefined : answers.expert,
      slot,
      details,
    }), () => setAnswers((a) => ({ ...a, time: "" })));
    refresh("book:");
    refresh("booking");
    const expert = options.experts.find((e) => e.id === answers.expert)?.name;
    const slotAt = options.experts.flatMap((e) => e.slots).find((s) => s.slot === slot)?.at;
    setDone(
      saveOnly || !slotAt
        ? `${res.client.name} is saved without a time. Book one from Deals when you can.`
        : `Booked ${res.client.name} with ${expert ?? "the expert"} for ${formatWhen(slotAt)}.`,
    );
  };

  if (done)
    return (
      <div className="crm-panel crm-narrow">
        <p className="crm-success" role="status">
          {done}
        </p>
        <div className="crm-buttons">
          <Link to="/deals" className="kiv-button">
            Open Deals
          </Link>
          <button type="button" className="kiv-button secondary" onClick={() => window.location.reload()}>
            Schedule another
          </button>
        </div>
      </div>
    );

  const set = (key: StepKey, v: string, extra?: Answers) => {
    setProblem(null);
    setAnswers((a) => ({ ...a, [key]: v, ...extra }));
  };
  const next = () => {
    const err = checkStep(step.key, answers[step.key]);
    if (err) return setProblem(err);
    if (at >= steps.length - 1) setReview(true);
    else setAt(at + 1);
  };

  if (review) {
    const errors = reviewErrors(answers);
    const expert = options.experts.find((e) => e.id === answers.expert);
    const slot = expert?.slots.find((s) => s.slot === answers.time);
    return (
      <div className="crm-narrow">
        <h2>Check and book</h2>
        <div className="crm-panel">
          <dl className="crm-dl">
            {steps.map((s, i) => (
              <div key={s.key} style={{ display: "contents" }}>
                <dt>{s.question}</dt>
                <dd>
                  {s.key === "expert" ? (expert?.name ?? "—") : s.key === "time" ? (slot ? formatWhen(slot.at) : "—") : shownAnswer(s.key, answers[s.key])}{" "}
                  <button type="button" className="crm-link-button crm-small" onClick={() => (setReview(false), setDup(null), setAt(i))}>
                    Change
                  </button>
                </dd>
              </div>
            ))}
          </dl>
        </div>
        {errors.length > 0 && (
          <ul className="crm-error-list" role="alert">
            {errors.map((e) => (
              <li key={e.key}>
                {steps.find((s) => s.key === e.key)?.question}: {e.error}
              </li>
            ))}
          </ul>
        )}
        {submit.error && (
          <p className="kiv-error" role="alert">
            {submit.error}
          </p>
        )}
        {dup && (
          <div className="crm-panel" role="alert" aria-label="Possible duplicate" style={{ marginTop: 12 }}>
            <p>
              <b>{dup.name}</b> is already in your book with this {dup.by === "phone" ? "phone number" : "email"}. Is this the same person?
            </p>
            <div className="crm-buttons" style={{ marginTop: 8 }}>
              <button type="button" className="kiv-button" disabled={submit.busy} onClick={() => void submit.run(dup.saveOnly, { clientId: dup.id! })}>
                Use {dup.name}
              </button>
              <button type="button" className="kiv-button secondary" disabled={submit.busy} onClick={() => void submit.run(dup.saveOnly, { anyway: true })}>
                Add anyway
              </button>
            </div>
          </div>
        )}
        <div className="crm-buttons">
          <button type="button" className="kiv-button" disabled={errors.length > 0 || submit.busy} onClick={() => void submit.run(false)}>
            Book the call
          </button>
          <button
            type="button"
            className="kiv-button secondary"
            disabled={reviewErrors(answers, true).length > 0 || submit.busy}
            onClick={async () => {
              if (await confirm({ title: "Save the client without booking a call?", body: "The deal waits in Deals until it has a time.", confirmLabel: "Save" }))
                void submit.run(true);
            }}
          >
            Save without a time
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="crm-step">
      <p className="crm-muted crm-small">
        Question {at + 1} of {steps.length}
      </p>
      <div className="crm-progress">
        <div style={{ width: `${((at + 1) / steps.length) * 100}%` }} />
      </div>
      <h2>{step.question}</h2>
      {step.hint && <p className="crm-hint">{step.hint}</p>}
      <StepInput step={step} value={answers[step.key] ?? ""} onChange={(v, extra) => set(step.key, v, extra)} options={options} answers={answers} onEnter={next} />
      {problem && (
        <p className="kiv-error" role="alert" style={{ marginTop: 8 }}>
          {problem}
        </p>
      )}
      <div className="crm-buttons">
        <button type="button" className="kiv-button secondary" disabled={at === 0} onClick={() => (setProblem(null), setAt(at - 1))}>
          Back
        </button>
        <button type="button" className="kiv-button" onClick={next}>
          {at >= steps.length - 1 ? "Review" : step.optional && !answers[step.key] ? "Skip" : "Next"}
        </button>
      </div>
    </div>
  );
}

export function ScheduleScreen({ clientId, signalId }: { clientId?: string; signalId?: string }) {
  const options = useBookingOptions();
  const book = useBook();
  const known = useMemo<Answers>(() => {
    if (!clientId || book.status !== "ready") return {};
    const c = book.data.clients.find((x) => x.id === clientId);
    if (!c) return {};
    const [first, ...rest] = c.name.split(" ");
    return { firstName: first, lastName: rest.join(" "), phone: c.phone ?? undefined, state: c.state ?? undefined, email: c.email ?? undefined };
  }, [clientId, book]);
  const waiting = clientId && book.status === "loading";
  return (
    <Screen title="Schedule" sub="Book a client with a financial expert." narrow>
      {waiting ? (
        <p className="crm-state">Loading…</p>
      ) : (
        <Loaded state={options} loadingText="Loading the financial experts…">
          {(data) => <Wizard key={clientId ?? "new"} options={data} known={known} clientId={clientId} signalId={signalId} />}
        </Loaded>
      )}
    </Screen>
  );
}
