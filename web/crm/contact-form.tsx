// New contact and edit contact, as modals over the contacts list.
import { useNavigate, useRouter } from "@tanstack/react-router";
import { useState } from "react";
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

function ContactForm({ initial, onSave, title }: { initial: NewClient; onSave: (c: NewClient) => Promise<Client>; title: string }) {
  const navigate = useNavigate();
  const router = useRouter();
  const [c, setC] = useState<NewClient>(initial);
  const [problem, setProblem] = useState<string | null>(null);
  const close = () => (window.history.length > 1 ? router.history.back() : void navigate({ to: "/contacts" }));
  const action = useAction(async () => {
    const saved = await onSave(clean(c));
    refresh("book:");
    refresh("profile:");
    void navigate({ to: "/client/$id", params: { id: saved.id }, replace: true });
  });
  const field = (key: keyof NewClient, label: string, type = "text") => (
    <label className="kiv-field">
      {label}
      <input type={type} value={c[key] ?? ""} onChange={(e) => setC({ ...c, [key]: e.target.value })} />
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
        <div className="crm-buttons">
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
    <ContactForm title="New contact" initial={{ firstName: "", lastName: "" }} onSave={async (c) => (await crm.createClient(c)).client} />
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
