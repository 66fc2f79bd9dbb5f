import { Link } from "@tanstack/react-router";
import { useEffect, useState } from "react";
import {
  currentCallLanguage, HEADSET_LABEL, IN_SHELL, loadAppVersion, readHeadset, readUpdate, saveCallLanguage, saveHeadset,
  subscribeUpdate, updateReadyText, useAppName, type CallLanguage,
} from "../bridge";
import { useSession } from "../auth/session";
import { SIGN_IN_WORDS } from "../auth/words";
import { useAppearance, type Mode } from "../frame/appearance";
import { useConfirm } from "../frame/confirm";
import { useWorkspace } from "../frame/workspace-provider";
import { unsentCallsLine } from "../notetaker/public";
import { setSampleMode, useSampleMode } from "./sample-mode";
import { productLabels } from "./products";
import { useCrm, useSold } from "./use-crm";
import "./crm.css";

const LANGUAGES: { value: CallLanguage; label: string }[] = [
  { value: "en", label: "English" },
  { value: "es", label: "Spanish" },
  { value: "both", label: "Both" },
];

export const COACH_KEY = "kiv.corvinCoach";

function readCoach(): boolean {
  try {
    return localStorage.getItem(COACH_KEY) !== "off";
  } catch {
    return true;
  }
}

function Choice<T extends string>({ label, value, options, onPick }: { label: string; value: T; options: { value: T; label: string }[]; onPick: (v: T) => void }) {
  return (
    <div className="kiv-choice" role="group" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" aria-pressed={value === o.value} onClick={() => onPick(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

const MODES: { mode: Mode; label: string }[] = [
  { mode: "system", label: "System" },
  { mode: "light", label: "Light" },
  { mode: "dark", label: "Dark" },
];

export function SettingsScreen() {
  const name = useAppName();
  const appearance = useAppearance();
  const confirm = useConfirm();
  const { signOut, session } = useSession();
  const [version, setVersion] = useState<string | null>(null);
  const [update, setUpdateState] = useState(readUpdate);
  const [message, setMessage] = useState<string | null>(null);
  const [language, setLanguage] = useState<CallLanguage>(currentCallLanguage);
  const [coach, setCoach] = useState(readCoach);
  const [headset, setHeadset] = useState(readHeadset);
  const { state, switchView } = useWorkspace();
  const workspace = state.status === "ready" ? state.workspace : null;
  const sample = useSampleMode();
  const sold = useSold();
  const crm = useCrm();
  const [deletion, setDeletion] = useState<string | null>(null);

  const askDeletion = async () => {
    const yes = await confirm({
      title: "Ask to delete your account?",
      body: "We delete the account and its data within 30 days and email you when it is done. You can keep working until then.",
      confirmLabel: "Ask to delete",
    });
    if (!yes) return;
    try {
      await crm.requestDeletion("");
      setDeletion("Your request is in. We will email you when the account is deleted.");
    } catch (err) {
      setDeletion(err instanceof Error ? err.message : "That did not work just now.");
    }
  };

  useEffect(() => {
    void loadAppVersion().then(setVersion);
    return subscribeUpdate(setUpdateState);
  }, []);

  const askSignOut = async () => {
    const unsent = unsentCallsLine(session?.user?.id);
    const yes = await confirm({
      title: SIGN_IN_WORDS.signOutTitle,
      body: unsent ? `${unsent} ${SIGN_IN_WORDS.signOutBody}` : SIGN_IN_WORDS.signOutBody,
      confirmLabel: "Sign out",
    });
    if (yes) setMessage(await signOut());
  };

  const updateText = updateReadyText(update, name);
  return (
    <main className="kiv-screen">
      <h1>Settings</h1>
      <section>
        <h2>Appearance</h2>
        <div className="kiv-choice" role="group" aria-label="Appearance">
          {MODES.map((m) => (
            <button
              key={m.mode}
              type="button"
              aria-pressed={appearance.mode === m.mode}
              onClick={() => appearance.setAppearance({ mode: m.mode, background: appearance.background })}
            >
              {m.label}
            </button>
          ))}
        </div>
      </section>
      <section>
        <h2>Call language</h2>
        <Choice
          label="Call language"
          value={language}
          options={LANGUAGES}
          onPick={(v) => {
            setLanguage(v);
            saveCallLanguage(v);
          }}
        />
      </section>
      <section>
        <h2>Speakers or headset</h2>
        <p className="crm-muted">
          On speakers, the microphone also hears the client. Kiv removes that echo from your side of the transcript.
        </p>
        <label className="kiv-check">
          <input
            type="checkbox"
            checked={headset}
            onChange={(e) => {
              setHeadset(e.target.checked);
              saveHeadset(e.target.checked);
            }}
          />
          {HEADSET_LABEL}
        </label>
      </section>
      <section>
        <h2>Coach prompts</h2>
        <p className="crm-muted">One short line to say next, shown while you are on a call.</p>
        <Choice
          label="Coach prompts"
          value={coach ? "on" : "off"}
          options={[
            { value: "on", label: "On" },
            { value: "off", label: "Off" },
          ]}
          onPick={(v) => {
            setCoach(v === "on");
            try {
              localStorage.setItem(COACH_KEY, v);
            } catch {
              // kept for this page run
            }
          }}
        />
      </section>
      {workspace && workspace.views.length > 1 && workspace.activeView && (
        <section>
          <h2>View</h2>
          <Choice
            label="View"
            value={workspace.activeView}
            options={[
              { value: "setter", label: "Setter" },
              { value: "advisor", label: "Advisor" },
            ]}
            onPick={switchView}
          />
        </section>
      )}
      <section>
        <h2>What you sell</h2>
        <p className="crm-muted">
          {sold === undefined ? "Loading…" : sold.length ? productLabels(sold) : "Not chosen yet: every signal shows."}
        </p>
        <Link to="/what-do-you-sell" className="kiv-button secondary" style={{ display: "inline-block", textDecoration: "none", color: "inherit" }}>
          Choose what you sell
        </Link>
      </section>
      <section>
        <h2>Sample book</h2>
        <p className="crm-muted">Try every screen on made-up clients. Nothing is saved and nobody is called.</p>
        <Choice
          label="Sample book"
          value={sample ? "on" : "off"}
          options={[
            { value: "off", label: "My book" },
            { value: "on", label: "Sample book" },
          ]}
          onPick={(v) => setSampleMode(v === "on")}
        />
      </section>
      <section>
        <h2>About</h2>
        <p data-testid="app-about">{IN_SHELL && version ? `${name} ${version}` : name}</p>
        {updateText && <p>{updateText}</p>}
      </section>
      <section>
        <button type="button" className="kiv-button secondary" onClick={askSignOut}>
          Sign out
        </button>
        {message && (
          <p className="kiv-error" role="alert">
            {message}
          </p>
        )}
      </section>
      <section>
        <h2>Account</h2>
        <button type="button" className="kiv-button link" onClick={() => void askDeletion()}>
          Ask to delete my account
        </button>
        {deletion && <p role="status">{deletion}</p>}
      </section>
    </main>
  );
}
