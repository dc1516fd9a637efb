// Human verification with the middleware's proof-of-work widget (`cap-widget`, served under
// /_cap/). The widget script and its challenge and redeem calls travel through the transport
// adapter; the redeemed proof token is stored as `cap_token` and sent with panel requests.
import { KEYS, writeKey } from "../storage";

export const CAP_SETTINGS_UNAVAILABLE = "Cap settings unavailable";
export const CAP_SETTINGS_INVALID = "Invalid Cap settings";
export const CAP_SCRIPT_FAILED = "Cap widget failed to load";
export const CAP_WIDGET_MISSING = "Cap widget is unavailable";
export const CAP_UNEXPECTED_ENDPOINT = "Unexpected Cap endpoint";

type Fetcher = (path: string, init: RequestInit) => Promise<Response>;

// Where the page goes once verified: the `redirect` value when it stays on this page's site and
// is not the verification page itself, else the welcome page. Sites are compared by scheme and
// host, since the window's own scheme (orvalo://app/) has an opaque origin.
export function verifyTarget(redirect: string | null, pageHref: string): string {
  const raw = redirect ?? "/";
  try {
    const here = new URL(pageHref);
    const url = new URL(raw, here);
    if (url.protocol !== here.protocol || url.host !== here.host) return "/";
    if (url.pathname.replace(/\/+$/, "") === "/verify") return "/";
    return url.pathname + url.search + url.hash;
  } catch {
    return "/";
  }
}

export interface CapSettings {
  enabled: boolean;
  expireHours: number | null;
}

export async function loadCapSettings(fetcher: Fetcher): Promise<CapSettings> {
  const response = await fetcher("/_cap/settings", { method: "GET", cache: "no-store" });
  if (!response.ok) throw new Error(CAP_SETTINGS_UNAVAILABLE);
  const body = (await response.json()) as Record<string, unknown>;
  if (body.enabled === false) return { enabled: false, expireHours: null };
  if (body.enabled !== true) throw new Error(CAP_SETTINGS_INVALID);
  return { enabled: true, expireHours: typeof body.expireHours === "number" && Number.isFinite(body.expireHours) ? body.expireHours : null };
}

// Loads the widget script through the transport (the webview itself never has to trust the
// middleware's certificate) and runs it once.
export async function loadCapWidget(fetcher: Fetcher): Promise<void> {
  if (customElements.get("cap-widget")) return;
  let source: string;
  try {
    const response = await fetcher("/_cap/static/cap.min.js", { method: "GET", cache: "no-store" });
    if (!response.ok) throw new Error(CAP_SCRIPT_FAILED);
    source = await response.text();
  } catch {
    throw new Error(CAP_SCRIPT_FAILED);
  }
  const script = document.createElement("script");
  script.textContent = source;
  document.head.appendChild(script);
  script.remove();
  if (!customElements.get("cap-widget")) throw new Error(CAP_WIDGET_MISSING);
}

// Replaces the page's fetch while the widget is shown: calls to the widget's endpoint base may
// only reach `challenge` and `redeem` and go through the transport; a redeemed token is stored.
// Everything else passes to the fetch that was there before. Returns the function restoring it.
export function installCapFetchHook(base: string, fetcher: Fetcher): () => void {
  const previous = window.fetch;
  const prefix = base.replace(/\/?$/, "/");
  // Outside the shell the transport itself ends in the page's fetch, which is this hook; that
  // inner call goes straight to the previous fetch.
  let inside = false;
  const hook = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    if (inside || !url.startsWith(prefix)) return previous.call(window, input, init);
    const name = url.slice(prefix.length);
    if (name !== "challenge" && name !== "redeem") throw new Error(CAP_UNEXPECTED_ENDPOINT);
    inside = true;
    let pending: Promise<Response>;
    try {
      pending = fetcher("/_cap/" + name, { ...init, credentials: "include" });
    } finally {
      inside = false;
    }
    const response = await pending;
    if (name === "redeem" && response.ok) {
      const copy = response.clone();
      try {
        const body = (await copy.json()) as Record<string, unknown>;
        if (typeof body.token === "string" && body.token !== "") writeKey(KEYS.capToken, body.token);
      } catch {
        // An unreadable answer leaves no token; the widget reports its own failure.
      }
    }
    return response;
  };
  window.fetch = hook as typeof fetch;
  return () => {
    if (window.fetch === hook) window.fetch = previous;
  };
}
