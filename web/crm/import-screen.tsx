// Importing a contacts file: choose a CSV, see every row with its problems and the rows already in
// the book, choose what to do with those, import the rest.
import { useNavigate } from "@tanstack/react-router";
import { useMemo, useState } from "react";
import { MAX_IMPORT_BYTES, readContactsCsv, type ImportPreview } from "./csv-import";
import { importDoneText, markDuplicates, plural, type DuplicateChoice } from "./duplicates";
import { refresh } from "./load";
import { Modal, useAction } from "./ui";
import { useBook, useCrm } from "./use-crm";

const PREVIEW_ROWS = 50;

const CHOICES: { value: DuplicateChoice; label: string }[] = [
  { value: "skip", label: "Skip them" },
  { value: "update", label: "Update the clients in your book" },
  { value: "add", label: "Add them anyway" },
];

export function ImportScreen() {
  const crm = useCrm();
  const navigate = useNavigate();
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [fileName, setFileName] = useState("");
  const [done, setDone] = useState<string | null>(null);
  const close = () => void navigate({ to: "/contacts" });
  const book = useBook();
  const [choice, setChoice] = useState<DuplicateChoice>("skip");
  const clients = book.status === "ready" ? book.data.clients : null;
  const rows = useMemo(() => (preview ? markDuplicates(preview.rows, clients ?? []) : []), [preview, clients]);
  const good = rows.filter((r) => r.errors.length === 0);
  const bad = rows.filter((r) => r.errors.length > 0);
  const dups = good.filter((r) => r.duplicateOf).length;
  const fresh = choice === "add" ? good.length : good.length - dups;
  const action = useAction(async () => {
    const res = await crm.importClients(good.map((r) => r.client), choice);
    refresh("book:");
    setDone(importDoneText(res));
  });

  const onFile = async (file: File | undefined) => {
    setDone(null);
    if (!file) return;
    setFileName(file.name);
    if (file.size > MAX_IMPORT_BYTES) {
      setPreview({ rows: [], fileError: "The file is larger than 4 MB. Split it and import each part.", ignoredColumns: [] });
      return;
    }
    setPreview(readContactsCsv(await file.text()));
  };

  return (
    <Modal title="Import contacts" onClose={close}>
      <p className="crm-muted">
        Choose a CSV file with a header row. Kiv reads First name, Last name (or Name), Phone, Email, State, City, Birth date and
        Policy.
      </p>
      <input type="file" accept=".csv,text/csv" aria-label="Contacts file" onChange={(e) => void onFile(e.target.files?.[0])} />
      {preview?.fileError && (
        <p className="kiv-error" role="alert">
          {preview.fileError}
        </p>
      )}
      {preview && !preview.fileError && (
        <>
          <p>
            <b>{fileName}</b>: {good.length.toLocaleString("en-US")} ready, {bad.length.toLocaleString("en-US")} with problems.
            {preview.ignoredColumns.length > 0 && <span className="crm-muted"> Not read: {preview.ignoredColumns.join(", ")}.</span>}
          </p>
          {bad.length > 0 && (
            <ul className="crm-error-list" aria-label="Rows with problems">
              {bad.flatMap((r) => r.errors).map((e, i) => (
                <li key={i}>{e}</li>
              ))}
            </ul>
          )}
          {dups > 0 && (
            <div className="crm-panel" style={{ margin: "10px 0" }}>
              <p style={{ marginTop: 0 }}>
                <b>{plural(dups, "row")}</b> {dups === 1 ? "has" : "have"} the phone or email of a client already in your book (or of an earlier row).
              </p>
              <div className="crm-choices" role="group" aria-label="Rows already in your book">
                {CHOICES.map((c) => (
                  <button key={c.value} type="button" aria-pressed={choice === c.value} onClick={() => setChoice(c.value)}>
                    {c.label}
                  </button>
                ))}
              </div>
            </div>
          )}
          <table className="crm-table">
            <thead>
              <tr>
                <th>Row</th>
                <th>Name</th>
                <th>Phone</th>
                <th>State</th>
                <th>In your book</th>
              </tr>
            </thead>
            <tbody>
              {rows.slice(0, PREVIEW_ROWS).map((r) => (
                <tr key={r.line} className={r.errors.length ? "bad" : ""}>
                  <td>{r.line}</td>
                  <td>{`${r.client.firstName} ${r.client.lastName}`.trim() || "—"}</td>
                  <td>{r.client.phone ?? "—"}</td>
                  <td>{r.client.state ?? "—"}</td>
                  <td>{r.duplicateOf ? `Same ${r.duplicateOf.by} as ${r.duplicateOf.name}` : ""}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {preview.rows.length > PREVIEW_ROWS && <p className="crm-muted crm-small">Showing the first {PREVIEW_ROWS} rows.</p>}
        </>
      )}
      {action.error && (
        <p className="kiv-error" role="alert">
          {action.error}
        </p>
      )}
      {done && (
        <p className="crm-success" role="status">
          {done}
        </p>
      )}
      <div className="crm-buttons">
        {!done && (
          <button
            type="button"
            className="kiv-button"
            disabled={good.length === 0 || (fresh === 0 && choice !== "update") || action.busy}
            onClick={() => void action.run()}
          >
            {good.length === 0
              ? "Import"
              : fresh === 0 && choice !== "update"
                ? "Nothing new to import"
                : choice === "update" && dups > 0
                  ? `Import ${plural(fresh, "contact")}, update ${plural(dups, "client")}`
                  : `Import ${plural(fresh, "contact")}`}
          </button>
        )}
        <button type="button" className="kiv-button secondary" onClick={close}>
          {done ? "Done" : "Cancel"}
        </button>
      </div>
    </Modal>
  );
}
