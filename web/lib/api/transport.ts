// The transport adapter: the one way panel traffic leaves the page. Inside the native shell a
// fetch-shaped call becomes `api_transport` operations, whose failures are `API_PROXY_*` codes;
// in a plain browser the page's own fetch is used.
import { invoke, isNative } from "../bridge";

export const REQUEST_INVALID = "API_PROXY_REQUEST_INVALID";
export const ORIGIN_INVALID = "API_PROXY_ORIGIN_INVALID";

const NULL_BODY_STATUSES = new Set([101, 204, 205, 304]);
const DESKTOP_AGENTS = ["Macintosh", "Windows NT", "Android", "Linux"];

export interface TransportAnswer {
  status: number;
  headers: Record<string, string>;
  body: Uint8Array;
}

function abortError(): Error {
  return typeof DOMException === "function"
    ? new DOMException("The operation was aborted.", "AbortError")
    : Object.assign(new Error("The operation was aborted."), { name: "AbortError" });
}

function checkAbort(signal: AbortSignal | null | undefined): void {
  if (signal?.aborted) throw abortError();
}

export async function transportOp<T = unknown>(op: string, args?: unknown): Promise<T> {
  return invoke<T>("api_transport", { op, args: args ?? null });
}

export async function transportConfigure(origin: string, mapToken: string, force: boolean): Promise<unknown> {
  return transportOp("configure", { origin, map_token: mapToken, force });
}

function bodyBytes(body: BodyInit | null | undefined): number[] | null {
  if (body === null || body === undefined) return null;
  if (typeof body === "string") return Array.from(new TextEncoder().encode(body));
  if (body instanceof ArrayBuffer) return Array.from(new Uint8Array(body));
  if (ArrayBuffer.isView(body)) {
    return Array.from(new Uint8Array(body.buffer, body.byteOffset, body.byteLength));
  }
  throw new Error(REQUEST_INVALID);
}

// The native answer is validated here: a status, string headers (an object or name/value pairs)
// and a byte array body.
export function parseAnswer(value: unknown): TransportAnswer {
  const record = value && typeof value === "object" ? (value as Record<string, unknown>) : null;
  const status = record?.status;
  if (!record || typeof status !== "number" || !Number.isInteger(status) || status < 100 || status > 599) {
    throw new Error(REQUEST_INVALID);
  }
  const headers: Record<string, string> = {};
  const rawHeaders = record.headers;
  if (Array.isArray(rawHeaders)) {
    for (const pair of rawHeaders) {
      if (Array.isArray(pair) && typeof pair[0] === "string" && typeof pair[1] === "string") {
        headers[pair[0].toLowerCase()] = pair[1];
      }
    }
  } else if (rawHeaders && typeof rawHeaders === "object") {
    for (const [name, v] of Object.entries(rawHeaders as Record<string, unknown>)) {
      if (typeof v === "string") headers[name.toLowerCase()] = v;
    }
  }
  const rawBody = record.body;
  let body = new Uint8Array(0);
  if (Array.isArray(rawBody)) {
    if (!rawBody.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) throw new Error(REQUEST_INVALID);
    body = Uint8Array.from(rawBody as number[]);
  } else if (typeof rawBody === "string") {
    body = new TextEncoder().encode(rawBody);
  }
  return { status, headers, body };
}

// `Response` cannot be built for informational statuses; such an answer gets a minimal stand-in
// with the same reading methods.
export function toResponse(answer: TransportAnswer): Response {
  const noBody = NULL_BODY_STATUSES.has(answer.status);
  const headers = new Headers(answer.headers);
  if (answer.status >= 200) {
    return new Response(noBody ? null : (answer.body as BodyInit), { status: answer.status, headers });
  }
  const empty = new Uint8Array(0);
  return {
    status: answer.status,
    ok: false,
    headers,
    statusText: "",
    text: async () => "",
    json: async () => JSON.parse(""),
    arrayBuffer: async () => empty.buffer,
  } as unknown as Response;
}

function useNativeRoute(): boolean {
  if (!isNative()) return false;
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return DESKTOP_AGENTS.some((needle) => ua.includes(needle));
}

export async function transportFetch(
  url: string,
  init: RequestInit = {},
  origin: string,
  mapToken: string,
): Promise<Response> {
  checkAbort(init.signal);
  if (!useNativeRoute()) return fetch(url, init);

  const base = origin.replace(/\/+$/, "");
  if (!url.startsWith(base + "/")) throw new Error(ORIGIN_INVALID);

  try {
    await transportConfigure(base, mapToken, false);
  } catch {
    // A failed policy refresh must not block the request; the fetch below reports what matters.
  }

  const headers: Record<string, string> = {};
  new Headers(init.headers).forEach((value, name) => {
    headers[name] = value;
  });
  const body = bodyBytes(init.body);

  checkAbort(init.signal);
  const answer = await transportOp("fetch", {
    origin: base,
    map_token: mapToken,
    path: url.slice(base.length),
    method: init.method ?? "GET",
    headers,
    body,
  });
  checkAbort(init.signal);
  return toResponse(parseAnswer(answer));
}
