// The guest-checkout service at the middleware origin under `/_proxy/guest-checkout/v1`: no
// sign-in, no caching, redirects refused, no referrer; an order is reached with its own bearer
// credential. A non-success answer fails with its status and a fixed message, never server text.
import { loadDeploymentConfig } from "../../lib/api/deployment";
import { transportFetch } from "../../lib/api/transport";
import { guestOriginOk } from "./guest-logic";

export class GuestError extends Error {
  constructor(readonly status: number) {
    super("Guest checkout request failed");
    this.name = "GuestError";
  }
}

type Fetcher = (url: string, init: RequestInit, origin: string, mapToken: string) => Promise<Response>;
let fetcher: Fetcher = transportFetch;

export function setGuestFetcher(next: Fetcher | null): void {
  fetcher = next ?? transportFetch;
}

export function guestOrigin(): string {
  return loadDeploymentConfig().middlewareUrl.replace(/\/+$/, "");
}

export async function guestRequest<T = Record<string, unknown>>(path: string, options: { method?: "GET" | "POST"; body?: unknown; bearer?: string } = {}): Promise<T> {
  const { middlewareUrl, mapToken } = loadDeploymentConfig();
  const origin = middlewareUrl.replace(/\/+$/, "");
  if (!guestOriginOk(origin)) throw new GuestError(0);
  const headers: Record<string, string> = { Accept: "application/json", "Cache-Control": "no-store" };
  if (options.bearer) headers.Authorization = "Bearer " + options.bearer;
  const init: RequestInit = { method: options.method ?? "GET", headers, cache: "no-store", redirect: "error", credentials: "omit", referrerPolicy: "no-referrer" };
  if (options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(options.body);
  }
  const response = await fetcher(origin + "/_proxy/guest-checkout/v1" + path, init, origin, mapToken);
  if (!response.ok) throw new GuestError(response.status);
  const text = await response.text();
  try {
    return (text === "" ? {} : JSON.parse(text)) as T;
  } catch {
    throw new GuestError(response.status);
  }
}
