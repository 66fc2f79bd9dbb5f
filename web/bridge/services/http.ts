// The framework's HTTP client service: the shell performs the request natively (outside the web
// view's cross-origin rules, limited by its own allow-list) and the page gets a standard Response.
//
// Protocol: "fetch" registers the request and answers a request id; "fetch_send" performs it and
// answers the status line and headers; "fetch_read_body" answers the body as base64;
// "fetch_cancel" drops a request that is no longer wanted.
import { invoke } from "../core";

export const FETCH_COMMAND = "plugin:http|fetch";
export const FETCH_SEND_COMMAND = "plugin:http|fetch_send";
export const FETCH_READ_BODY_COMMAND = "plugin:http|fetch_read_body";
export const FETCH_CANCEL_COMMAND = "plugin:http|fetch_cancel";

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

async function bodyText(body: BodyInit | null | undefined): Promise<string | null> {
  if (body === null || body === undefined) return null;
  if (typeof body === "string") return body;
  if (body instanceof URLSearchParams) return body.toString();
  return await new Response(body).text();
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
  const data = await bodyText(init.body);
  const rid = await invoke<number>(FETCH_COMMAND, {
    clientConfig: { method: (init.method ?? "GET").toUpperCase(), url: String(input), headers, data },
  });
  const onAbort = () => {
    invoke(FETCH_CANCEL_COMMAND, { rid }).catch(() => {});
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
    const sent = await race(invoke<SendReply>(FETCH_SEND_COMMAND, { rid }));
    const b64 = await race(invoke<string>(FETCH_READ_BODY_COMMAND, { rid }));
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
