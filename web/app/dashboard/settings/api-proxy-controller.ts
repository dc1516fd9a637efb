// The built-in API proxy block's logic, apart from its look: the five operations (load, reload,
// test, enable, disable), their run tokens, the status poll and the display state. The block
// component (and the sign-in pages' dialog) subscribe to it; it talks to `api_transport` only
// through the `ops` it is given, so tests drive it with a fake.
//
// Only one operation runs at a time, except that "disable" may start while a load, reload or test
// runs: turning the proxy off must never wait for a slow test. Every run takes a fresh token and
// its results are applied only while it is the latest run and the block is still shown, so a
// test overtaken by "disable" leaves no trace.
//
// Single-threaded like the rest of the page.

export interface TransportStatus {
  revision: number | string | null;
  cached: boolean;
  enabled: boolean;
  configured: boolean;
  active: boolean;
  available: boolean;
  bypassed: boolean;
}

export type ProxyOp = "load" | "reload" | "test" | "enable" | "disable";

export interface ProxyOps {
  status(): Promise<unknown>;
  configure(): Promise<unknown>;
  test(): Promise<unknown>;
  enable(enabled: boolean): Promise<unknown>;
}

export interface ProxyEvents {
  reloaded?(): void;
  routeChanged?(): void;
}

export interface ProxyState {
  status: TransportStatus | null;
  running: ProxyOp | null;
  // The failure of the last operation as its code; `failureOp` says which operation failed and
  // `failureOffAfter` whether the status answered afterwards was off (for the save-failure copy).
  failure: string | null;
  failureOp: ProxyOp | null;
  failureOffAfter: boolean;
  latency: number | null;
  latencyFailed: boolean;
}

export const TRANSPORT_FAILED = "API_PROXY_TRANSPORT_FAILED";
export const TEST_FAILED = "API_PROXY_TEST_FAILED";
export const TEST_CANCELLED = "API_PROXY_TEST_CANCELLED";
export const POLL_INTERVAL_MS = 5000;

export function parseStatus(value: unknown): TransportStatus | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const r = value as Record<string, unknown>;
  const flags = ["cached", "enabled", "configured", "active", "available", "bypassed"] as const;
  if (!flags.every((f) => typeof r[f] === "boolean")) return null;
  const revision = r.revision;
  if (revision !== null && revision !== undefined && typeof revision !== "number" && typeof revision !== "string") return null;
  return {
    revision: revision ?? null,
    cached: r.cached as boolean,
    enabled: r.enabled as boolean,
    configured: r.configured as boolean,
    active: r.active as boolean,
    available: r.available as boolean,
    bypassed: r.bypassed as boolean,
  };
}

export function usable(status: TransportStatus | null): boolean {
  return !!status && status.configured && status.available && !status.bypassed;
}

function codeOf(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text.trim() === "" ? TRANSPORT_FAILED : text;
}

export class ApiProxyController {
  private state: ProxyState = {
    status: null,
    running: null,
    failure: null,
    failureOp: null,
    failureOffAfter: false,
    latency: null,
    latencyFailed: false,
  };
  private token = 0;
  private polling = false;
  private alive = true;
  private listeners = new Set<() => void>();

  constructor(
    private readonly ops: ProxyOps,
    private readonly events: ProxyEvents = {},
  ) {}

  get(): ProxyState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dispose(): void {
    this.alive = false;
    this.listeners.clear();
  }

  private set(change: Partial<ProxyState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }

  // A new status clears a shown latency unless the route it was measured on is unchanged.
  private applyStatus(next: TransportStatus): void {
    const previous = this.state.status;
    const keep = usable(next) && previous !== null && next.revision === previous.revision;
    this.set({ status: next, ...(keep ? {} : { latency: null, latencyFailed: false }) });
  }

  canStart(op: ProxyOp): boolean {
    const running = this.state.running;
    if (running === null) return op !== "enable" || usable(this.state.status);
    return op === "disable" && (running === "load" || running === "reload" || running === "test");
  }

  async run(op: ProxyOp): Promise<void> {
    if (!this.alive || !this.canStart(op)) return;
    const token = ++this.token;
    const current = () => this.alive && token === this.token;
    const startRevision = this.state.status?.revision ?? null;
    this.set({
      running: op,
      failure: null,
      failureOp: null,
      failureOffAfter: false,
      ...(op === "test" || op === "reload" ? { latency: null, latencyFailed: false } : {}),
    });
    let failure: string | null = null;
    let latency: number | null = null;
    try {
      if (op === "load" || op === "reload") {
        if (this.state.status === null) {
          const first = parseStatus(await this.ops.status().catch(() => null));
          if (first && current()) this.applyStatus(first);
        }
        const answered = parseStatus(await this.ops.configure());
        if (answered && current()) this.applyStatus(answered);
      } else if (op === "test") {
        const answer = (await this.ops.test()) as { latency?: unknown } | null;
        const value = answer && typeof answer === "object" ? answer.latency : undefined;
        if (typeof value !== "number" || !Number.isInteger(value) || value < 0) throw new Error(TEST_FAILED);
        latency = value;
      } else {
        const answered = parseStatus(await this.ops.enable(op === "enable"));
        if (answered && current()) this.applyStatus(answered);
      }
    } catch (error) {
      failure = codeOf(error);
    }
    if (!current()) return;
    const after = parseStatus(await this.ops.status().catch(() => null));
    if (!current()) return;
    if (after) this.applyStatus(after);
    if (op === "test" && failure === null) {
      const status = this.state.status;
      if (usable(status) && status!.revision === startRevision) this.set({ latency, latencyFailed: false });
      else failure = TEST_CANCELLED;
    }
    if (failure !== null) {
      this.set({
        running: null,
        failure,
        failureOp: op,
        failureOffAfter: this.state.status?.enabled === false,
        ...(op === "test" ? { latency: null, latencyFailed: true } : {}),
      });
      return;
    }
    this.set({ running: null });
    if (op === "reload" && this.state.status && !this.state.status.cached) this.events.reloaded?.();
    if (op === "enable" || op === "disable") this.events.routeChanged?.();
  }

  // The periodic status poll: only while visible, when nothing runs, one at a time.
  async poll(): Promise<void> {
    if (!this.alive || this.polling || this.state.running !== null) return;
    if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
    this.polling = true;
    const token = this.token;
    try {
      const next = parseStatus(await this.ops.status().catch(() => null));
      if (!next || !this.alive || token !== this.token || this.state.running !== null) return;
      const changed = next.revision !== (this.state.status?.revision ?? null);
      this.applyStatus(next);
      if (changed) this.set({ failure: null, failureOp: null });
    } finally {
      this.polling = false;
    }
  }
}

export type DisplayKey =
  | "direct"
  | "loading"
  | "loadFailed"
  | "unavailable"
  | "notConfigured"
  | "off"
  | "running"
  | "ready";

// The badge and its hint, first match wins.
export function displayState(state: ProxyState): { badge: DisplayKey | "saving"; state: DisplayKey; hint: string } {
  const s = state.status;
  const pick = (): { state: DisplayKey; hint: string } => {
    if (s?.bypassed) return { state: "direct", hint: "apiProxy.localOrigin" };
    if (state.running === "load") return { state: "loading", hint: "account.settings.apiProxy.loadingHint" };
    if (!s || (state.failure !== null && s.revision === null)) {
      return state.failure !== null
        ? { state: "loadFailed", hint: "apiProxy.refreshFailed" }
        : { state: "loading", hint: "account.settings.apiProxy.loadingHint" };
    }
    if (!s.available) return { state: "unavailable", hint: "account.settings.apiProxy.unavailableHint" };
    if (!s.configured) return { state: "notConfigured", hint: "account.settings.apiProxy.unavailableHint" };
    if (!s.enabled) return { state: "off", hint: "account.settings.apiProxy.offHint" };
    if (s.active) return { state: "running", hint: "account.settings.apiProxy.runningHint" };
    return { state: "ready", hint: "account.settings.apiProxy.readyHint" };
  };
  const picked = pick();
  const saving = state.running === "enable" || state.running === "disable";
  return { ...picked, badge: saving ? "saving" : picked.state };
}

// The copy key for a failure code.
export function failureKey(state: ProxyState): string | null {
  const code = state.failure;
  if (code === null) return null;
  const op = state.failureOp;
  if (code === "API_PROXY_LOCAL_ORIGIN") return "apiProxy.localOrigin";
  if (code === "API_PROXY_SAVE_FAILED") return op === "disable" && state.failureOffAfter ? "apiProxy.saveFailedOff" : "apiProxy.saveFailed";
  if (code === "API_PROXY_CONFIG_INVALID" || code === "API_PROXY_START_FAILED") return "apiProxy.startFailed";
  if (code === "API_PROXY_TEST_TIMEOUT") return "apiProxy.testTimeout";
  if (code === "API_PROXY_TEST_BUSY") return "apiProxy.testBusy";
  if (code === TEST_CANCELLED || code === "API_PROXY_NOT_CONFIGURED") return "apiProxy.changed";
  if (op === "load" || op === "reload" || code === "API_PROXY_CONFIG_UNAVAILABLE") return "apiProxy.refreshFailed";
  if (op === "test") return "apiProxy.testFailed";
  return "apiProxy.genericFailure";
}
