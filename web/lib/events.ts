// Window events between parts of the interface. Plain DOM events without payload, except the demo
// overrides event whose detail is the new override record.

export const EVENTS = {
  authChanged: "orvalo-auth-changed",
  authCleared: "orvalo-auth-cleared",
  remindersRefresh: "orvalo:account-reminders-refresh",
  demoPanelChange: "OrvaloDemoPanelChange",
} as const;

export function fire(name: string, detail?: unknown): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}

export function on(name: string, handler: (event: Event) => void): () => void {
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}
