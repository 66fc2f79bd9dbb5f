// New contact and edit contact, as modals over the contacts list.
import { useNavigate, useRouter } from "@tanstack/react-router";
import { useState } from "react";
import { duplicateIn, type DuplicateOf } from "./duplicates";
import { refresh, useLoad } from "./load";
import type { Client, ClientProfile, NewClient } from "./types";
import { Loaded, Modal, useAction } from "./ui";
import { useCrm } from "./use-crm";
import { checkEmail, DONT_KNOW, formatPhone, STATES } from "./wizard";

/** The first problem with the typed contact, or null. */
export function contactError(c: NewClient): string | null {
  if (!c.firstName.trim() && !c.lastName.trim()) return "Enter the client's name.";
  if (c.phone?.trim() && !formatPhone(c.phone)) return "Enter a phone number with 10 digits.";
  if (c.email?.trim()) {
    const r = checkEmail(c.email);
    if ("error" in r) return r.error;
  }
  return null;
}

function clean(c: NewClient): NewClient {
  const email = c.email?.trim() ? checkEmail(c.email) : null;
  return {
    ...c,
    firstName: c.firstName.trim(),
    lastName: c.lastName.trim(),
    phone: c.phone?.trim() ? (formatPhone(c.phone) ?? c.phone) : "",
    email: email && "value" in email && email.value !== DONT_KNOW ? email.value : "",
  };
}

/** The existing client's fields, with every field typed in the new contact put over them. */
export function mergedContact(existing: Client, typed: NewClient): NewClient {
  const base: NewClient = {
    firstName: existing.firstName, lastName: existing.lastName, phone: existing.phone ?? "", email: existing.email ?? "",
    city: existing.city ?? "", state: existing.state ?? "", birthDate: existing.birthDate ?? "", policy: existing.policy ?? "",
    helpedWith: existing.helpedWith ?? "",
  };
  const out: NewClient = { ...base };
  for (const [k, v] of Object.entries(typed) as [keyof NewClient, string | undefined][]) if (v?.trim()) out[k] = v as never;
  return out;
}

type Save = (c: NewClient, anyway?: boolean) => Promise<Client>;

/** The choice for a new contact whose phone or e-mail is a client's already. */
function DuplicatePanel({ dup, typed, onSave, onDone }: { dup: DuplicateOf; typed: NewClient; onSave: Save; onDone: (id: string) => void }) {
  const crm = useCrm();
  const update = useAction(async () => {
    const existing = await crm.profile(dup.id!);
    const saved = (await crm.updateClient(dup.id!, mergedContact(existing.client, typed))).client;
    onDone(saved.id);
  });
  const add = useAction(async () => onDone((await onSave(typed, true)).id));
  const error = update.error ?? add.error;
  return (
    <div className="crm-panel" role="alert" aria-label="Possible duplicate">
      <p>
        <b>{dup.name}</b> is already in your book with this {dup.by === "phone" ? "phone number" : "email"}. Is this the same person?
      </p>
      {error && <p className="kiv-error">{error}</p>}
      <div className="crm-buttons" style={{ marginTop: 8 }}>
        <button type="button" className="kiv-button" disabled={update.busy || add.busy} onClick={() => void update.run()}>
          Update {dup.name}
        </button>
        <button type="button" className="kiv-button secondary" onClick={() => onDone(dup.id!)}>
          Skip and open {dup.name}
        </button>
        <button type="button" className="kiv-button secondary" disabled={update.busy || add.busy} onClick={() => void add.run()}>
          Add anyway
        </button>
      </div>
    </div>
  );
}

function ContactForm({ initial, onSave, title }: { initial: NewClient; onSave: Save; title: string }) {
  const navigate = useNavigate();
  const router = useRouter();
  const [c, setC] = useState<NewClient>(initial);
  const [problem, setProblem] = useState<string | null>(null);
  const [dup, setDup] = useState<DuplicateOf | null>(null);
  const close = () => (window.history.length > 1 ? router.history.back() : void navigate({ to: "/contacts" }));
  const opened = (id: string) => {
    refresh("book:");
    refresh("profile:");
    void navigate({ to: "/client/$id", params: { id }, replace: true });
  };
  const action = useAction(async () => {
    try {
      opened((await onSave(clean(c))).id);
    } catch (err) {
      const d = duplicateIn(err);
      if (!d) throw err;
      setDup(d);
    }
  });
  const field = (key: keyof NewClient, label: string, type = "text") => (
    <label className="kiv-field">
      {label}
      <input
        type={type}
        value={c[key] ?? ""}
        onChange={(e) => {
          setC({ ...c, [key]: e.target.value });
          setDup(null);
        }}
      />
    </label>
  );
  return (
    <Modal title={title} onClose={close}>
      <form
        className="crm-form"
        onSubmit={(e) => {
          e.preventDefault();
          const p = contactError(c);
          setProblem(p);
          if (!p) void action.run();
        }}
      >
        <div className="crm-form-row">
          {field("firstName", "First name")}
          {field("lastName", "Last name")}
        </div>
        <div className="crm-form-row">
          {field("phone", "Phone", "tel")}
          {field("email", "Email", "email")}
        </div>
        <div className="crm-form-row">
          {field("city", "City")}
          <label className="kiv-field">
            State
            <select value={c.state ?? ""} onChange={(e) => setC({ ...c, state: e.target.value })}>
              <option value="">—</option>
              {STATES.map((s) => (
                <option key={s}>{s}</option>
              ))}
            </select>
          </label>
        </div>
        <div className="crm-form-row">
          {field("birthDate", "Birth date", "date")}
          {field("policy", "Policy")}
        </div>
        {field("helpedWith", "What you help them with")}
        {(problem || action.error) && (
          <p className="kiv-error" role="alert">
            {problem ?? action.error}
          </p>
        )}
        {dup && <DuplicatePanel dup={dup} typed={clean(c)} onSave={onSave} onDone={opened} />}
        <div className="crm-buttons" style={dup ? { display: "none" } : undefined}>
          <button type="submit" className="kiv-button" disabled={action.busy}>
            Save
          </button>
          <button type="button" className="kiv-button secondary" onClick={close}>
            Cancel
          </button>
        </div>
      </form>
    </Modal>
  );
}

export function NewContactScreen() {
  const crm = useCrm();
  return (
    <ContactForm
      title="New contact"
      initial={{ firstName: "", lastName: "" }}
      onSave={async (c, anyway) => (await crm.createClient(c, anyway)).client}
    />
  );
}

export function EditContactScreen({ id }: { id: string }) {
  const crm = useCrm();
  const profile = useLoad<ClientProfile>(id ? `profile:${id}` : null, () => crm.profile(id));
  if (profile.status !== "ready")
    return (
      <Modal title="Edit contact" onClose={() => window.history.back()}>
        <Loaded state={profile}>{() => null}</Loaded>
      </Modal>
    );
  const c = profile.data.client;
  return (
    <ContactForm
      title="Edit contact"
      initial={{
        firstName: c.firstName, lastName: c.lastName, phone: c.phone ?? "", email: c.email ?? "", city: c.city ?? "",
        state: c.state ?? "", birthDate: c.birthDate ?? "", policy: c.policy ?? "", helpedWith: c.helpedWith ?? "",
      }}
      onSave={async (n) => (await crm.updateClient(id, n)).client}
    />
  );
}
