// A client's texts with a reply box: a text shows at once as sending, then sent, or failed with a
// retry. Opening the thread clears its unread mark on the server.
import { Link } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { refresh, useLoad } from "./load";
import { TEXT_MAX, checkText, shownThread, type Outgoing } from "./texting";
import { formatWhen } from "./times";
import type { SmsThread, TextMessage } from "./types";
import { Loaded, Screen } from "./ui";
import { useCrm } from "./use-crm";

const STATUS: Record<string, string> = { sending: "Sending…", sent: "Sent", failed: "Not sent" };

let localCounter = 0;

function ReplyBox({ thread, onSend }: { thread: SmsThread; onSend: (text: string) => void }) {
  const [text, setText] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  if (!thread.to) return <p className="crm-muted">There is no phone number on this client. Add one to send a text.</p>;
  const count = [...text.trim()].length;
  return (
    <form
      className="crm-chat-input"
      onSubmit={(e) => {
        e.preventDefault();
        const error = checkText(text);
        setProblem(error);
        if (error) return;
        onSend(text.trim());
        setText("");
      }}
    >
      <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 4 }}>
        <textarea
          className="crm-reply"
          aria-label={`Text to ${thread.withName}`}
          placeholder={`Text ${thread.withName} at ${thread.to}`}
          value={text}
          rows={2}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              e.currentTarget.form?.requestSubmit();
            }
          }}
        />
        <span className={`crm-small ${count > TEXT_MAX ? "kiv-error" : "crm-muted"}`}>
          {count.toLocaleString("en-US")} / {TEXT_MAX.toLocaleString("en-US")}
        </span>
        {problem && (
          <span className="kiv-error crm-small" role="alert">
            {problem}
          </span>
        )}
      </div>
      <button type="submit" className="kiv-button">
        Send
      </button>
    </form>
  );
}

export function TextThreadScreen({ clientId }: { clientId: string }) {
  const crm = useCrm();
  const thread = useLoad<SmsThread>(`sms:${clientId}`, () => crm.smsThread(clientId));
  const [outgoing, setOutgoing] = useState<Outgoing[]>([]);
  const [sentHere, setSentHere] = useState<TextMessage[]>([]);
  const end = useRef<HTMLDivElement>(null);
  const loaded = thread.status === "ready";

  useEffect(() => {
    // The server cleared the unread mark when it gave the thread: the lists show that at once.
    if (loaded) {
      refresh("inbox");
      refresh("conversations");
    }
  }, [loaded]);

  const shown = loaded ? shownThread([...thread.data.messages, ...sentHere.filter((m) => !thread.data.messages.some((s) => s.id === m.id))], outgoing) : [];
  useEffect(() => {
    void end.current?.scrollIntoView?.({ block: "end" });
  }, [shown.length]);

  async function deliver(t: SmsThread, item: Outgoing) {
    setOutgoing((list) => [...list.filter((o) => o.localId !== item.localId), { ...item, status: "sending", error: undefined }]);
    try {
      const message = await crm.sendSms({ contactType: "client", contactId: t.contactId, to: t.to ?? "", message: item.text });
      setSentHere((list) => [...list, message]);
      setOutgoing((list) => list.filter((o) => o.localId !== item.localId));
      refresh("conversations");
      refresh("inbox");
      refresh("lead:");
      refresh("profile:");
    } catch (err) {
      const error = err instanceof Error && err.message ? err.message : "That did not work just now.";
      setOutgoing((list) => list.map((o) => (o.localId === item.localId ? { ...o, status: "failed", error } : o)));
    }
  }

  return (
    <Screen
      title={loaded ? thread.data.withName : "Texts"}
      sub={loaded && thread.data.to ? `Texts with ${thread.data.to}` : "Text messages"}
      actions={
        <Link to="/notifications" className="kiv-button secondary">
          All messages
        </Link>
      }
    >
      <Loaded state={thread} loadingText="Loading the conversation…">
        {(t) => (
          <>
            <div className="crm-chat" aria-label="Texts" role="log">
              {shown.length === 0 && <p className="crm-muted">No texts yet. Write the first one below.</p>}
              {shown.map((m) => (
                <div key={m.id} className={`crm-bubble ${m.from}${m.status === "failed" ? " failed" : ""}`} data-testid="text">
                  {m.text}
                  <div className="crm-small" style={{ opacity: 0.8, marginTop: 4 }}>
                    {m.from === "us" ? `${STATUS[m.status]} · ` : ""}
                    {formatWhen(m.at)}
                  </div>
                  {m.local?.status === "failed" && (
                    <div className="crm-small" style={{ marginTop: 4 }}>
                      {m.local.error}{" "}
                      <button type="button" className="crm-retry" onClick={() => void deliver(t, m.local!)}>
                        Retry
                      </button>
                    </div>
                  )}
                </div>
              ))}
              <div ref={end} />
            </div>
            <ReplyBox
              thread={t}
              onSend={(text) =>
                void deliver(t, { localId: `local-${Date.now()}-${++localCounter}`, text, at: new Date().toISOString(), status: "sending" })
              }
            />
          </>
        )}
      </Loaded>
    </Screen>
  );
}
