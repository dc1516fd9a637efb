import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installCapFetchHook, loadCapSettings, verifyTarget } from "../lib/cap/cap-client";
import { KEYS } from "../lib/storage";
import { resetPage } from "./setup-helpers";

const PAGE = "http://page.test/verify?redirect=x";

describe("verification target", () => {
  it.each([
    [null, "/"],
    ["/dashboard/plan/?id=3", "/dashboard/plan/?id=3"],
    ["https://evil.test/x", "/"],
    ["//evil.test/x", "/"],
    ["/verify", "/"],
    ["/verify/?redirect=/x", "/"],
    ["javascript:alert(1)", "/"],
  ])("%j → %s", (redirect, expected) => {
    expect(verifyTarget(redirect, PAGE)).toBe(expected);
  });

  it("works on the window's own scheme, whose origin is opaque", () => {
    expect(verifyTarget("/dashboard/?a=1", "orvalo://app/verify/?redirect=x")).toBe("/dashboard/?a=1");
    expect(verifyTarget("orvalo://other/x", "orvalo://app/verify/")).toBe("/");
  });
});

describe("widget settings", () => {
  const answer = (value: unknown, status = 200) => async () => new Response(JSON.stringify(value), { status });
  it("reads enabled, disabled and the validity hours, and refuses the rest", async () => {
    expect(await loadCapSettings(answer({ enabled: true, expireHours: 24 }))).toEqual({ enabled: true, expireHours: 24 });
    expect(await loadCapSettings(answer({ enabled: true }))).toEqual({ enabled: true, expireHours: null });
    expect(await loadCapSettings(answer({ enabled: false }))).toEqual({ enabled: false, expireHours: null });
    await expect(loadCapSettings(answer({ enabled: "yes" }))).rejects.toThrow("Invalid Cap settings");
    await expect(loadCapSettings(answer({}, 500))).rejects.toThrow("Cap settings unavailable");
  });
});

describe("widget fetch hook", () => {
  let original: typeof fetch;
  beforeEach(() => {
    resetPage();
    original = window.fetch;
  });
  afterEach(() => {
    window.fetch = original;
  });

  it("sends challenge and redeem through the transport, stores the token, refuses other widget paths", async () => {
    const seen: string[] = [];
    const fetcher = vi.fn(async (path: string) => {
      seen.push(path);
      return new Response(JSON.stringify(path.endsWith("redeem") ? { success: true, token: "proof" } : { token: "c" }));
    });
    const restore = installCapFetchHook("https://mw.test/_cap/", fetcher);
    await window.fetch("https://mw.test/_cap/challenge", { method: "POST" });
    const redeemed = await window.fetch("https://mw.test/_cap/redeem", { method: "POST" });
    expect(await redeemed.json()).toEqual({ success: true, token: "proof" });
    expect(seen).toEqual(["/_cap/challenge", "/_cap/redeem"]);
    expect(localStorage.getItem(KEYS.capToken)).toBe("proof");
    await expect(window.fetch("https://mw.test/_cap/settings")).rejects.toThrow("Unexpected Cap endpoint");
    restore();
    expect(window.fetch).toBe(original);
  });

  it("passes a re-entrant call from the transport to the previous fetch", async () => {
    const previous = vi.fn(async () => new Response("{}"));
    window.fetch = previous as unknown as typeof fetch;
    const restore = installCapFetchHook("https://mw.test/_cap/", (path, init) => window.fetch("https://mw.test" + path, init));
    await window.fetch("https://mw.test/_cap/challenge", { method: "POST" });
    expect(previous).toHaveBeenCalledTimes(1);
    restore();
  });
});
