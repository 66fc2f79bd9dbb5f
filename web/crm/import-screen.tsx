// Importing a contacts file: choose a CSV, see every row with its problems, import the good ones.
import { useNavigate } from "@tanstack/react-router";
import { useState } from "react";
import { MAX_IMPORT_BYTES, readContactsCsv, type ImportPreview } from "./csv-import";
import { refresh } from "./load";
import { Modal, useAction } from "./ui";
import { useCrm } from "./use-crm";

const PREVIEW_ROWS = 50;

export function ImportScreen() {
  const crm = useCrm();
  const navigate = useNavigate();
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [fileName, setFileName] = useState("");
  const [done, setDone] = useState<string | null>(null);
  const close = () => void navigate({ to: "/contacts" });
  const good = preview?.rows.filter((r) => r.errors.length === 0) ?? [];
  const bad = preview?.rows.filter((r) => r.errors.length > 0) ?? [];
  const action = useAction(async () => {
    const res = await crm.importClients(good.map((r) => r.client));
    refresh("book:");
    setDone(
      `Imported ${res.imported.toLocaleString("en-US")} ${res.imported === 1 ? "contact" : "contacts"}.` +
        (res.skipped ? ` ${res.skipped} more were refused by the server.` : ""),
    );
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
          <table className="crm-table">
            <thead>
              <tr>
                <th>Row</th>
                <th>Name</th>
                <th>Phone</th>
                <th>State</th>
              </tr>
            </thead>
            <tbody>
              {preview.rows.slice(0, PREVIEW_ROWS).map((r) => (
                <tr key={r.line} className={r.errors.length ? "bad" : ""}>
                  <td>{r.line}</td>
                  <td>{`${r.client.firstName} ${r.client.lastName}`.trim() || "—"}</td>
                  <td>{r.client.phone ?? "—"}</td>
                  <td>{r.client.state ?? "—"}</td>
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
          <button type="button" className="kiv-button" disabled={good.length === 0 || action.busy} onClick={() => void action.run()}>
            {good.length ? `Import ${good.length.toLocaleString("en-US")} ${good.length === 1 ? "contact" : "contacts"}` : "Import"}
          </button>
        )}
        <button type="button" className="kiv-button secondary" onClick={close}>
          {done ? "Done" : "Cancel"}
        </button>
      </div>
    </Modal>
  );
}
