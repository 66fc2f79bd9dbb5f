import { useEffect, useState } from "react";
import { IN_SHELL, loadAppVersion, readUpdate, subscribeUpdate, updateReadyText, useAppName } from "../bridge";
import { useSession } from "../auth/session";
import { SIGN_IN_WORDS } from "../auth/words";
import { useAppearance, type Mode } from "../frame/appearance";
import { useConfirm } from "../frame/confirm";

const MODES: { mode: Mode; label: string }[] = [
  { mode: "system", label: "System" },
  { mode: "light", label: "Light" },
  { mode: "dark", label: "Dark" },
];

export function SettingsScreen() {
  const name = useAppName();
  const appearance = useAppearance();
  const confirm = useConfirm();
  const { signOut } = useSession();
  const [version, setVersion] = useState<string | null>(null);
  const [update, setUpdateState] = useState(readUpdate);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    void loadAppVersion().then(setVersion);
    return subscribeUpdate(setUpdateState);
  }, []);

  const askSignOut = async () => {
    const yes = await confirm({
      title: SIGN_IN_WORDS.signOutTitle,
      body: SIGN_IN_WORDS.signOutBody,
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
    </main>
  );
}
