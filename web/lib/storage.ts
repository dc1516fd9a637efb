// The page's stored state: every local and session storage key of the interface, and the rules by
// which the structured values are read back. Storage may be unavailable (private windows, a
// disabled store); every helper then behaves as if the key were absent and a write is dropped.

export const KEYS = {
  authData: "auth_data",
  token: "token",
  authEmail: "auth_email",
  ppanelSubscriptionId: "ppanel_subscription_id",
  capToken: "cap_token",
  locale: "orvaloui-locale",
  authStorage: "auth-storage",
  connectionPreferences: "orvalo-connection-preferences",
  recentNodes: "orvalo-recent-nodes-v1",
  readNotices: "orvalo-apps:read-notices",
  shownPopupNotices: "orvalo-apps:shown-popup-notice-ids",
  demoPanelState: "orvalo-demo-panel-state",
} as const;

export const guestCheckoutKey = (middlewareOrigin: string) => "orvalo:guest-checkout:" + middlewareOrigin;
export const commerceCheckoutKey = (middlewareOrigin: string, productId: string | number) =>
  "orvalo-commerce:checkout:v1:" + middlewareOrigin + ":" + String(productId);

function area(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readKey(key: string, kind: "local" | "session" = "local"): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string, kind: "local" | "session" = "local"): void {
  try {
    area(kind)?.setItem(key, value);
  } catch {
    // A full or disabled store loses the value; the interface keeps working from memory.
  }
}

export function removeKey(key: string, kind: "local" | "session" = "local"): void {
  try {
    area(kind)?.removeItem(key);
  } catch {
    // Nothing to remove from a store that cannot be reached.
  }
}

function readJson(key: string): unknown {
  const text = readKey(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export interface ConnectionPreferences {
  layout: "simple" | "advanced";
  tunEnabled: boolean;
  systemProxyEnabled: boolean;
}

// Each flag leaves its default only on an exact stored value, so a damaged record can never turn
// TUN on or the system proxy off by accident.
export function parseConnectionPreferences(value: unknown): ConnectionPreferences {
  const record = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    layout: record.layout === "advanced" ? "advanced" : "simple",
    tunEnabled: record.tunEnabled === true,
    systemProxyEnabled: record.systemProxyEnabled !== false,
  };
}

export function readConnectionPreferences(): ConnectionPreferences {
  return parseConnectionPreferences(readJson(KEYS.connectionPreferences));
}

export function writeConnectionPreferences(preferences: ConnectionPreferences): void {
  writeKey(KEYS.connectionPreferences, JSON.stringify(preferences));
}

export const RECENT_NODES_LIMIT = 20;

export function normaliseRecentNodes(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: string[] = [];
  for (const item of value) {
    if (typeof item !== "string" || item === "" || seen.has(item)) continue;
    seen.add(item);
    out.push(item);
    if (out.length === RECENT_NODES_LIMIT) break;
  }
  return out;
}

export function readRecentNodes(): string[] {
  return normaliseRecentNodes(readJson(KEYS.recentNodes));
}

export function pushRecentNode(name: string): string[] {
  const next = normaliseRecentNodes([name, ...readRecentNodes()]);
  writeKey(KEYS.recentNodes, JSON.stringify(next));
  return next;
}

export function readNoticeIds(): string[] {
  const value = readJson(KEYS.readNotices);
  return Array.isArray(value) ? value.map((id) => String(id)) : [];
}

export function markNoticeRead(id: string | number): void {
  const ids = new Set(readNoticeIds());
  ids.add(String(id));
  writeKey(KEYS.readNotices, JSON.stringify([...ids]));
}

// Theme overrides of the demo panel tool; anything but a plain object counts as no overrides.
export function readDemoOverrides(): Record<string, unknown> {
  const value = readJson(KEYS.demoPanelState);
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
