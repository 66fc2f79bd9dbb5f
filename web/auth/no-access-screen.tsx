import { useEffect, useRef, useState } from "react";
import { useWorkspace } from "../frame/workspace-provider";
import { useSession } from "./session";
import { makeKivWorkspace, namesFrom } from "./workspace-setup";

// Set-up runs once per user and page run, however often the screen mounts.
const triedFor = new Set<string>();

export function NoAccessScreen() {
  const { session, signOut } = useSession();
  const { reload } = useWorkspace();
  const [status, setStatus] = useState<"idle" | "working" | "done">("idle");
  const [message, setMessage] = useState<string | null>(null);
  const [canRetry, setCanRetry] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const run = async () => {
    if (!session) return;
    setStatus("working");
    setMessage(null);
    const r = await makeKivWorkspace(session.access_token, namesFrom(session.user.user_metadata));
    if (r.kind === "created") {
      setStatus("done");
      reload();
      timer.current = setTimeout(() => setStatus("idle"), 8000);
    } else if (r.kind === "not-here") {
      setStatus("idle");
    } else {
      setStatus("idle");
      setMessage(r.message);
      setCanRetry(r.retry);
    }
  };

  useEffect(() => {
    const id = session?.user.id;
    if (id && !triedFor.has(id)) {
      triedFor.add(id);
      void run();
    }
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session?.user.id]);

  return (
    <main className="kiv-center">
      <h1>This login is not active yet</h1>
      {status === "working" && <p className="kiv-notice">Setting up your workspace…</p>}
      {message && (
        <p className="kiv-error" role="alert">
          {message}
        </p>
      )}
      <div className="kiv-row">
        {canRetry && status === "idle" && (
          <button type="button" className="kiv-button" onClick={run}>
            Try again
          </button>
        )}
        <button type="button" className="kiv-button secondary" onClick={async () => setMessage(await signOut())}>
          Sign out
        </button>
      </div>
    </main>
  );
}
