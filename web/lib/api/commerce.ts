// The middleware's store (commerce) service: signed-in requests at the middleware origin under
// `/_proxy/commerce`, through the same transport adapter as panel requests. Failures never carry
// server text: a non-success answer fails with "COMMERCE_REQUEST_FAILED" plus its status and
// `error` code, which the screens turn into fixed copy. An answer that arrives after the sign-in
// changed is dropped ("COMMERCE_SESSION_CHANGED"), so nothing of the old account is shown.
//
// Single-threaded like the rest of the page.
import { currentAuthData } from "../auth";
import { middlewareClient } from "./middleware-client";
import { transportFetch } from "./transport";

export const COMMERCE_UNAVAILABLE = "COMMERCE_UNAVAILABLE";
export const COMMERCE_REQUEST_FAILED = "COMMERCE_REQUEST_FAILED";
export const COMMERCE_SESSION_CHANGED = "COMMERCE_SESSION_CHANGED";
export const COMMERCE_PAGINATION_INVALID = "COMMERCE_PAGINATION_INVALID";
export const COMMERCE_ORDER_REFERENCE_MISSING = "COMMERCE_ORDER_REFERENCE_MISSING";
export const COMMERCE_REVEAL_RESULT_UNAVAILABLE = "COMMERCE_REVEAL_RESULT_UNAVAILABLE";

export class CommerceError extends Error {
  constructor(
    message: string,
    readonly status: number | null = null,
    readonly code: string | null = null,
  ) {
    super(message);
    this.name = "CommerceError";
  }
}

type Fetcher = (url: string, init: RequestInit, origin: string, mapToken: string) => Promise<Response>;
let fetcher: Fetcher = transportFetch;

// Tests hand in their own fetcher; null restores the transport adapter.
export function setCommerceFetcher(next: Fetcher | null): void {
  fetcher = next ?? transportFetch;
}

export async function commerceAvailable(): Promise<boolean> {
  const client = middlewareClient();
  await client.init();
  return client.commerceAvailable && currentAuthData() !== null;
}

export async function commerceRequest<T = Record<string, unknown>>(
  path: string,
  options: { method?: "GET" | "POST"; body?: unknown; signal?: AbortSignal } = {},
): Promise<T> {
  const client = middlewareClient();
  await client.init();
  const auth = currentAuthData();
  if (!client.commerceAvailable || auth === null) throw new CommerceError(COMMERCE_UNAVAILABLE);
  const origin = client.config.middlewareUrl.replace(/\/+$/, "");
  const headers: Record<string, string> = { Authorization: auth, Accept: "application/json", "Cache-Control": "no-store" };
  const init: RequestInit = { method: options.method ?? "GET", headers, cache: "no-store", redirect: "error", signal: options.signal };
  if (options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(options.body);
  }
  let response: Response;
  try {
    response = await fetcher(origin + "/_proxy/commerce" + path, init, origin, client.config.mapToken);
  } catch (error) {
    if (currentAuthData() !== auth) throw new CommerceError(COMMERCE_SESSION_CHANGED);
    throw error;
  }
  if (currentAuthData() !== auth) throw new CommerceError(COMMERCE_SESSION_CHANGED);
  const text = await response.text();
  let parsed: unknown = null;
  try {
    parsed = text === "" ? {} : JSON.parse(text);
  } catch {
    parsed = null;
  }
  if (!response.ok) {
    const code = parsed && typeof parsed === "object" && typeof (parsed as Record<string, unknown>).error === "string" ? ((parsed as Record<string, unknown>).error as string) : null;
    throw new CommerceError(COMMERCE_REQUEST_FAILED, response.status, code);
  }
  if (!parsed || typeof parsed !== "object") throw new CommerceError(COMMERCE_REQUEST_FAILED, response.status, null);
  return parsed as T;
}
