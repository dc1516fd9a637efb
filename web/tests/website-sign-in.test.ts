import { describe, expect, it, vi } from "vitest";
import { formatCode, isSignInAddress, parseStartAnswer, WebsiteSignIn, type Outcome, type SignInDeps } from "../lib/website-sign-in/website-sign-in";

const SITE = "https://mw.test";
const GOOD = { origin: "https://auth.test", id: "0b9c2a4e-3f1d-4e5a-8b7c-6d5e4f3a2b1c", code: "123456", secret: "a".repeat(64), expires_in: 300 };

describe("start answer", () => {
  it("accepts a well-formed answer and formats the code", () => {
    expect(parseStartAnswer(GOOD, SITE)).toEqual({ ...GOOD, site: SITE });
    expect(formatCode("123456")).toBe("123 456");
  });

  it.each([
    ["expires_in 0", { expires_in: 0 }],
    ["expires_in 301", { expires_in: 301 }],
    ["expires_in 1.5", { expires_in: 1.5 }],
    ["an upper-case secret", { secret: "A".repeat(64) }],
    ["a 5-digit code", { code: "12345" }],
    ["a short id", { id: "abc" }],
    ["an unnormalised origin", { origin: "https://auth.test/" }],
    ["a plain-HTTP origin", { origin: "http://auth.test" }],
  ])("refuses %s", (_, change) => {
    expect(() => parseStartAnswer({ ...GOOD, ...change }, SITE)).toThrow("Invalid sign-in response");
  });

  it.each([
    ["https://mw.test", true],
    ["http://localhost:8080", true],
    ["http://127.0.0.1", true],
    ["http://[::1]:9", true],
    ["http://mw.test", false],
    ["https://u:p@mw.test", false],
    ["https://mw.test?x=1", false],
    ["https://mw.test#f", false],
    ["ftp://mw.test", false],
  ])("sign-in address %s → %s", (address, ok) => {
    expect(isSignInAddress(address)).toBe(ok);
  });
});

function harness(pollAnswers: (Response | Error)[], options: { stored?: string | null; handOffFails?: boolean; origin?: string } = {}) {
  let clock = 0;
  const timers: (() => void)[] = [];
  const posts: { path: string; body: any }[] = [];
  const outcomes: Outcome[] = [];
  const signIns: string[] = [];
  let origin = options.origin ?? SITE;
  const deps: SignInDeps = {
    middlewareOrigin: () => origin,
    post: async (path, body) => {
      posts.push({ path, body });
      if (path.endsWith("start")) return new Response(JSON.stringify(GOOD));
      if ((body as any).cancel) return new Response("{}");
      const next = pollAnswers.shift() ?? new Response(JSON.stringify({ status: "pending" }));
      if (next instanceof Error) throw next;
      return next;
    },
    handOff: async () => {
      if (options.handOffFails) throw new Error("no browser");
    },
    now: () => clock,
    setTimer: (fn) => timers.push(fn),
    clearTimer: () => timers.splice(0),
    storedAuthData: () => options.stored ?? null,
    signIn: (authData) => signIns.push(authData),
    onWaiting: vi.fn(),
    onDone: (o) => outcomes.push(o),
  };
  const flow = new WebsiteSignIn(deps);
  const tick = async (ms = 2500) => {
    clock += ms;
    const fn = timers.shift();
    fn?.();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { flow, tick, posts, outcomes, signIns, deps, setOrigin: (o: string) => (origin = o) };
}

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });
const cancels = (posts: { body: any }[]) => posts.filter((p) => p.body?.cancel === true).length;

describe("website sign-in attempt", () => {
  it("polls until approved and signs in, without a cancelling poll", async () => {
    const h = harness([json({ status: "pending" }), json({ status: "approved", auth_data: "Bearer z", email: "a@b.c" })]);
    await h.flow.start();
    expect(h.deps.onWaiting).toHaveBeenCalled();
    await h.tick();
    await h.tick();
    expect(h.signIns).toEqual(["Bearer z"]);
    expect(h.outcomes).toEqual([{ kind: "signed-in" }]);
    expect(cancels(h.posts)).toBe(0);
  });

  it("does not overwrite a sign-in that another window stored meanwhile", async () => {
    const h = harness([json({ status: "approved", auth_data: "Bearer z" })], { stored: "Bearer other" });
    await h.flow.start();
    await h.tick();
    expect(h.signIns).toEqual([]);
    expect(h.outcomes).toEqual([{ kind: "already-signed-in" }]);
  });

  it.each([
    [json({ status: "denied" }), "auth.website.declined"],
    [json({}, 410), "auth.website.expired"],
    [json({ status: "weird" }), "auth.website.expired"],
  ])("stops on a final answer without a cancelling poll (%#)", async (answer, key) => {
    const h = harness([answer]);
    await h.flow.start();
    await h.tick();
    expect(h.outcomes).toEqual([{ kind: "failed", messageKey: key }]);
    expect(cancels(h.posts)).toBe(0);
  });

  it("gives up after three failed polls in a row, and a success resets the count", async () => {
    const h = harness([new Error("x"), new Error("x"), json({ status: "pending" }), new Error("x"), new Error("x"), json({}, 500)]);
    await h.flow.start();
    for (let i = 0; i < 5; i++) await h.tick();
    expect(h.outcomes).toEqual([]);
    await h.tick();
    expect(h.outcomes).toEqual([{ kind: "failed", messageKey: "auth.website.unavailable" }]);
    expect(cancels(h.posts)).toBe(1);
  });

  it("expires at the deadline and tells the service", async () => {
    const h = harness([]);
    await h.flow.start();
    await h.tick(301_000);
    expect(h.outcomes).toEqual([{ kind: "failed", messageKey: "auth.website.expired" }]);
    expect(cancels(h.posts)).toBe(1);
  });

  it("cancels with one last poll, ignores a second start while running", async () => {
    const h = harness([]);
    await h.flow.start();
    await h.flow.start();
    expect(h.posts.filter((p) => p.path.endsWith("start"))).toHaveLength(1);
    h.flow.cancel();
    expect(h.outcomes).toEqual([{ kind: "cancelled" }]);
    expect(cancels(h.posts)).toBe(1);
    await h.tick();
    expect(h.posts.filter((p) => p.path.endsWith("poll") && !p.body.cancel)).toHaveLength(0);
  });

  it("fails when the hand-off fails or the address is not a sign-in address", async () => {
    const a = harness([], { handOffFails: true });
    await a.flow.start();
    expect(a.outcomes).toEqual([{ kind: "failed", messageKey: "auth.website.unavailable" }]);
    const b = harness([], { origin: "http://mw.test" });
    await b.flow.start();
    expect(b.posts).toHaveLength(0);
    expect(b.outcomes).toEqual([{ kind: "failed", messageKey: "auth.website.unavailable" }]);
  });

  it("stops polling when the deployment's origin changed", async () => {
    const h = harness([]);
    await h.flow.start();
    h.setOrigin("https://elsewhere.test");
    await h.tick();
    await h.tick();
    await h.tick();
    expect(h.posts.filter((p) => p.path.endsWith("poll"))).toHaveLength(0);
    expect(h.outcomes).toEqual([{ kind: "failed", messageKey: "auth.website.unavailable" }]);
  });
});
