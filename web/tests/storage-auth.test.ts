import { beforeEach, describe, expect, it, vi } from "vitest";
import { clearAuth, hydrateFromStorage, setAuth, useAuthStore } from "../lib/auth";
import { EVENTS } from "../lib/events";
import { KEYS, normaliseRecentNodes, parseConnectionPreferences, pushRecentNode, readDemoOverrides } from "../lib/storage";
import { resetPage } from "./setup-helpers";

beforeEach(resetPage);

describe("connection preferences", () => {
  it.each([
    [undefined, { layout: "simple", tunEnabled: false, systemProxyEnabled: true }],
    [{ layout: "advanced", tunEnabled: true, systemProxyEnabled: false }, { layout: "advanced", tunEnabled: true, systemProxyEnabled: false }],
    [{ layout: "ADVANCED", tunEnabled: "true", systemProxyEnabled: 0 }, { layout: "simple", tunEnabled: false, systemProxyEnabled: true }],
    [[1, 2], { layout: "simple", tunEnabled: false, systemProxyEnabled: true }],
    [{ systemProxyEnabled: null }, { layout: "simple", tunEnabled: false, systemProxyEnabled: true }],
  ])("reads %j", (stored, expected) => {
    expect(parseConnectionPreferences(stored)).toEqual(expected);
  });
});

describe("recent nodes", () => {
  it("drops duplicates, empty names and non-strings, and keeps at most 20", () => {
    const many = Array.from({ length: 30 }, (_, i) => "n" + i);
    expect(normaliseRecentNodes(["a", "", "b", "a", 3, "c"])).toEqual(["a", "b", "c"]);
    expect(normaliseRecentNodes(many)).toHaveLength(20);
    expect(normaliseRecentNodes("a")).toEqual([]);
  });

  it("puts a pushed node first", () => {
    localStorage.setItem(KEYS.recentNodes, JSON.stringify(["b", "a"]));
    expect(pushRecentNode("a")).toEqual(["a", "b"]);
    expect(JSON.parse(localStorage.getItem(KEYS.recentNodes)!)).toEqual(["a", "b"]);
  });
});

describe("demo overrides", () => {
  it.each(["not json", "[1]", "null", "3"])("count %j as empty", (text) => {
    localStorage.setItem(KEYS.demoPanelState, text);
    expect(readDemoOverrides()).toEqual({});
  });
});

describe("sign-in state", () => {
  it("stores a sign-in, drops the PPanel choice of another account and announces the change", () => {
    localStorage.setItem(KEYS.authData, "Bearer old");
    localStorage.setItem(KEYS.ppanelSubscriptionId, "7");
    const changed = vi.fn();
    window.addEventListener(EVENTS.authChanged, changed);
    setAuth("tok", "Bearer new", "a@b.c");
    window.removeEventListener(EVENTS.authChanged, changed);
    expect(localStorage.getItem(KEYS.ppanelSubscriptionId)).toBeNull();
    expect(localStorage.getItem(KEYS.authData)).toBe("Bearer new");
    expect(localStorage.getItem(KEYS.token)).toBe("tok");
    expect(localStorage.getItem(KEYS.authEmail)).toBe("a@b.c");
    expect(changed).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(KEYS.authStorage)!).state).toEqual({ isAuthenticated: true });
  });

  it("keeps the PPanel choice and stays quiet when the same sign-in is stored again", () => {
    localStorage.setItem(KEYS.authData, "same");
    localStorage.setItem(KEYS.ppanelSubscriptionId, "7");
    const changed = vi.fn();
    window.addEventListener(EVENTS.authChanged, changed);
    setAuth("t", "same");
    window.removeEventListener(EVENTS.authChanged, changed);
    expect(localStorage.getItem(KEYS.ppanelSubscriptionId)).toBe("7");
    expect(changed).not.toHaveBeenCalled();
  });

  it("clears every sign-in key and announces it", () => {
    setAuth("t", "a", "e@x.y");
    localStorage.setItem(KEYS.ppanelSubscriptionId, "1");
    const cleared = vi.fn();
    window.addEventListener(EVENTS.authCleared, cleared);
    clearAuth();
    window.removeEventListener(EVENTS.authCleared, cleared);
    for (const key of [KEYS.token, KEYS.authData, KEYS.authEmail, KEYS.ppanelSubscriptionId]) {
      expect(localStorage.getItem(key)).toBeNull();
    }
    expect(cleared).toHaveBeenCalledTimes(1);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  it("hydrates the flag from the presence of auth_data", () => {
    expect(hydrateFromStorage()).toBe(false);
    localStorage.setItem(KEYS.authData, "x");
    expect(hydrateFromStorage()).toBe(true);
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });
});
