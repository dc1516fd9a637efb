// Website sign-in: a short-code hand-off. The page asks the middleware for a code, the user
// approves it on the website in their browser, and the page polls until the approval arrives.
// One attempt at a time; every network call goes through the transport adapter. The clock, the
// timer and the browser hand-off are injected so the rules can be checked without a page.

export const INVALID_ADDRESS = "Invalid sign-in address";
export const INVALID_RESPONSE = "Invalid sign-in response";
export const UNAVAILABLE = "Sign-in unavailable";
export const SERVER_CHANGED = "Sign-in server changed";

export const POLL_INTERVAL_MS = 2500;
const MAX_POLL_FAILURES = 3;

export interface StartAnswer {
  origin: string;
  id: string;
  code: string;
  secret: string;
  expires_in: number;
  site: string;
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

// HTTPS, or HTTP on a loopback name; no user, password, query or fragment.
export function isSignInAddress(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.username || url.password || url.search || url.hash || text.includes("?") || text.includes("#")) return false;
  if (url.protocol === "https:") return true;
  return url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname);
}

export function parseStartAnswer(value: unknown, site: string): StartAnswer {
  const r = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const { origin, id, code, secret, expires_in } = r;
  const valid =
    typeof origin === "string" &&
    isSignInAddress(origin) &&
    new URL(origin).origin === origin &&
    typeof id === "string" &&
    /^[0-9a-f-]{36}$/.test(id) &&
    typeof code === "string" &&
    /^[0-9]{6}$/.test(code) &&
    typeof secret === "string" &&
    /^[0-9a-f]{64}$/.test(secret) &&
    typeof expires_in === "number" &&
    Number.isInteger(expires_in) &&
    expires_in >= 1 &&
    expires_in <= 300;
  if (!valid) throw new Error(INVALID_RESPONSE);
  return { origin: origin as string, id: id as string, code: code as string, secret: secret as string, expires_in: expires_in as number, site };
}

export function formatCode(code: string): string {
  return code.slice(0, 3) + " " + code.slice(3);
}

export type Outcome =
  | { kind: "signed-in" }
  | { kind: "already-signed-in" }
  | { kind: "failed"; messageKey: "auth.website.unavailable" | "auth.website.expired" | "auth.website.declined" }
  | { kind: "cancelled" };

export interface SignInDeps {
  // The deployment's middleware origin now (checked before every call).
  middlewareOrigin(): string;
  post(path: string, body: unknown, signal: AbortSignal): Promise<Response>;
  handOff(answer: StartAnswer): Promise<void>;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  storedAuthData(): string | null;
  signIn(authData: string, email: string): void;
  onWaiting(answer: StartAnswer): void;
  onDone(outcome: Outcome): void;
}

const PREFIX = "/_proxy/app-login/";

export class WebsiteSignIn {
  private running = false;
  private controller: AbortController | null = null;
  private timer: unknown = null;
  private answer: StartAnswer | null = null;
  private failures = 0;
  private deadline = 0;
  private site = "";

  constructor(private readonly deps: SignInDeps) {}

  get active(): boolean {
    return this.running;
  }

  private async call(path: string, body: unknown, signal: AbortSignal): Promise<Record<string, unknown>> {
    if (this.deps.middlewareOrigin() !== this.site) throw new Error(SERVER_CHANGED);
    const response = await this.deps.post(PREFIX + path, body, signal);
    if (response.status === 410) return { status: "expired" };
    if (!response.ok) throw new Error(UNAVAILABLE);
    return (await response.json()) as Record<string, unknown>;
  }

  async start(): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.failures = 0;
    const controller = new AbortController();
    this.controller = controller;
    try {
      this.site = this.deps.middlewareOrigin();
      if (!isSignInAddress(this.site)) throw new Error(INVALID_ADDRESS);
      const answer = parseStartAnswer(await this.call("start", {}, controller.signal), this.site);
      if (controller.signal.aborted) return;
      this.answer = answer;
      this.deadline = this.deps.now() + answer.expires_in * 1000;
      this.deps.onWaiting(answer);
      await this.deps.handOff(answer);
      if (controller.signal.aborted) return;
      this.schedule();
    } catch {
      if (controller.signal.aborted) return;
      // Nothing was handed out yet, or the hand-off failed: let the service forget the code.
      this.finish({ kind: "failed", messageKey: "auth.website.unavailable" }, this.answer !== null);
    }
  }

  // "Open website" again while waiting.
  async reopen(): Promise<boolean> {
    if (!this.running || !this.answer) return false;
    try {
      await this.deps.handOff(this.answer);
      return true;
    } catch {
      return false;
    }
  }

  cancel(): void {
    if (!this.running) return;
    this.finish({ kind: "cancelled" }, true);
  }

  private schedule(): void {
    this.timer = this.deps.setTimer(() => void this.poll(), POLL_INTERVAL_MS);
  }

  private async poll(): Promise<void> {
    const controller = this.controller;
    const answer = this.answer;
    if (!this.running || !controller || !answer) return;
    if (this.deps.now() > this.deadline) {
      this.finish({ kind: "failed", messageKey: "auth.website.expired" }, true);
      return;
    }
    let result: Record<string, unknown>;
    try {
      result = await this.call("poll", { id: answer.id, secret: answer.secret, cancel: false }, controller.signal);
    } catch {
      if (controller.signal.aborted) return;
      this.failures += 1;
      if (this.failures >= MAX_POLL_FAILURES) this.finish({ kind: "failed", messageKey: "auth.website.unavailable" }, true);
      else this.schedule();
      return;
    }
    if (controller.signal.aborted) return;
    this.failures = 0;
    const status = result.status;
    if (status === "pending") return this.schedule();
    if (status === "approved" && typeof result.auth_data === "string" && result.auth_data !== "") {
      if (this.deps.storedAuthData() !== null) return this.finish({ kind: "already-signed-in" }, false);
      this.deps.signIn(result.auth_data, typeof result.email === "string" ? result.email : "");
      return this.finish({ kind: "signed-in" }, false);
    }
    this.finish({ kind: "failed", messageKey: status === "denied" ? "auth.website.declined" : "auth.website.expired" }, false);
  }

  private finish(outcome: Outcome, sendCancel: boolean): void {
    const answer = this.answer;
    this.running = false;
    this.controller?.abort();
    this.controller = null;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    this.answer = null;
    if (sendCancel && answer && this.deps.middlewareOrigin() === this.site) {
      void this.deps.post(PREFIX + "poll", { id: answer.id, secret: answer.secret, cancel: true }, new AbortController().signal).catch(() => {});
    }
    this.deps.onDone(outcome);
  }
}
