// The framework's HTTP client service: the shell performs the request natively (outside the web
// view's cross-origin rules, limited by its own allow-list) and the page gets a standard Response.
//
// Protocol: "net.prepare" registers the request and answers a request id; "net.send" performs it
// and answers the status line and headers; "net.read" answers the body as base64; "net.abort"
// drops a request that is no longer wanted.
import { invoke } from "../core";

export const FETCH_COMMAND = "net.prepare";
export const FETCH_SEND_COMMAND = "net.send";
export const FETCH_READ_BODY_COMMAND = "net.read";
export const FETCH_CANCEL_COMMAND = "net.abort";

interface SendReply {
  status: number;
  statusText?: string;
  url?: string;
  headers?: [string, string][];
}

function abortError(): Error {
  const err = new Error("The request was aborted.");
  err.name = "AbortError";
  return err;
}

interface WireBody {
  body: string | number[] | null;
  /** The content type the body brings with it (a form's boundary, a blob's type), if any. */
  type: string | null;
}

// Text goes as text; everything else (Blob, ArrayBuffer, typed arrays, FormData) as its exact
// bytes, so binary uploads and multipart boundaries arrive intact.
async function wireBody(body: BodyInit | null | undefined): Promise<WireBody> {
  if (body === null || body === undefined) return { body: null, type: null };
  if (typeof body === "string") return { body, type: null };
  if (body instanceof URLSearchParams) return { body: body.toString(), type: "application/x-www-form-urlencoded;charset=UTF-8" };
  if (body instanceof ArrayBuffer) return { body: Array.from(new Uint8Array(body)), type: null };
  if (ArrayBuffer.isView(body))
    return { body: Array.from(new Uint8Array(body.buffer, body.byteOffset, body.byteLength)), type: null };
  // Blob, FormData and streams: the web view's own encoding (a form gets its boundary here).
  const r = new Response(body);
  const bytes = new Uint8Array(await r.arrayBuffer());
  return { body: Array.from(bytes), type: r.headers.get("content-type") };
}

function base64ToBytes(b64: string): Uint8Array<ArrayBuffer> {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function nativeFetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  const headers: [string, string][] = [];
  new Headers(init.headers ?? {}).forEach((value, key) => headers.push([key, value]));
  const { body, type } = await wireBody(init.body);
  if (type && !headers.some(([k]) => k.toLowerCase() === "content-type")) headers.push(["content-type", type]);
  const id = await invoke<number>(FETCH_COMMAND, {
    request: { method: (init.method ?? "GET").toUpperCase(), url: String(input), headers, body },
  });
  const onAbort = () => {
    invoke(FETCH_CANCEL_COMMAND, { id }).catch(() => {});
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const race = <T>(p: Promise<T>): Promise<T> =>
      signal
        ? Promise.race([
            p,
            new Promise<T>((_, reject) => {
              if (signal.aborted) reject(abortError());
              signal.addEventListener("abort", () => reject(abortError()), { once: true });
            }),
          ])
        : p;
    const sent = await race(invoke<SendReply>(FETCH_SEND_COMMAND, { id }));
    const b64 = await race(invoke<string>(FETCH_READ_BODY_COMMAND, { id }));
    const nullBody = sent.status === 204 || sent.status === 205 || sent.status === 304;
    return new Response(nullBody ? null : base64ToBytes(typeof b64 === "string" ? b64 : ""), {
      status: sent.status,
      statusText: sent.statusText ?? "",
      headers: sent.headers ?? [],
    });
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}
