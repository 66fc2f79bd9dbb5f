// The home screen's reminder that some calls have no client yet.
import { Link } from "@tanstack/react-router";
import { useEffect, useState } from "react";
import { onBookChange } from "../server";
import { useNotetakerEnv } from "./env";
import { listUnfiled } from "./unfiled";
import "./notetaker.css";

export function UnfiledCallsPrompt() {
  const env = useNotetakerEnv();
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (env.userId === "anon") return;
    let live = true;
    const load = () => void listUnfiled(env.api, env.userId).then((l) => live && setCount(l.length));
    load();
    const stop = onBookChange(load);
    return () => {
      live = false;
      stop();
    };
  }, [env.api, env.userId]);
  if (!count) return null;
  return (
    <section className="crm-panel nt-unfiled-prompt" aria-label="Unfiled calls">
      <p>
        <b>Pick who each call was with.</b> {count === 1 ? "1 call has" : `${count} calls have`} no client yet.
      </p>
      <Link to="/kiv-call-notes" className="kiv-button secondary">
        Pick the clients
      </Link>
    </section>
  );
}
