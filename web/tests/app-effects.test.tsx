import { act, cleanup, render } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../app/App";
import { logOut } from "../app/dashboard/log-out";
import { MiddlewareClient, setMiddlewareClient } from "../lib/api/middleware-client";
import { setAuth } from "../lib/auth";
import { useCoreStore } from "../lib/core/core-store";
import { EVENTS } from "../lib/events";
import { chooseLanguage, startI18n } from "../lib/i18n";
import { KEYS } from "../lib/storage";
import { installBridge, resetPage, type FakeBridge } from "./setup-helpers";

let bridge: FakeBridge;
const flows = { refresh: vi.fn(async () => {}), toggle: vi.fn(async () => {}) };

afterEach(cleanup);

beforeEach(async () => {
  resetPage();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  flows.refresh.mockClear();
  flows.toggle.mockClear();
  useCoreStore.setState({ flows });
  setMiddlewareClient(
    new MiddlewareClient(
      { middlewareUrl: "https://mw.test", mapToken: "a".repeat(48), crypto: { seed: 1, rounds: 8, blockSize: 256 } },
      { fetcher: async () => new Response("", { status: 503 }) },
    ),
  );
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as any;
  bridge = installBridge((command, args) => {
    if (command === "core_action" && args.op === "status") return { phase: "ready", profile: null };
    if (command === "core_action" && args.op === "clear") return { phase: "disconnected" };
    return null;
  });
  await chooseLanguage("en-US");
});

async function mount() {
  const i18n = startI18n();
  await act(async () => {
    render(
      <I18nextProvider i18n={i18n}>
        <MemoryRouter initialEntries={["/"]}>
          <App />
        </MemoryRouter>
      </I18nextProvider>,
    );
  });
}

const ops = () => bridge.calls.filter((c) => c.command === "core_action").map((c) => (c.args as { op: string }).op);
const trayLocales = () => bridge.calls.filter((c) => c.command === "set_tray_locale").map((c) => (c.args as { locale: string }).locale);

describe("application frame effects", () => {
  it("sends the tray language at start and on every change", async () => {
    await mount();
    expect(trayLocales()).toEqual(["en-US"]);
    await act(async () => void (await chooseLanguage("ko")));
    expect(trayLocales()).toEqual(["en-US", "ko"]);
    expect(localStorage.getItem(KEYS.locale)).toBe("ko");
    expect(document.documentElement.lang).toBe("ko");
  });

  it("asks status once, refreshes when signed in without a profile, and follows core-state and core-toggle", async () => {
    localStorage.setItem(KEYS.authData, "Bearer x");
    await mount();
    expect(ops()).toEqual(["status"]);
    expect(flows.refresh).toHaveBeenCalledTimes(1);
    await act(async () => bridge.emit("core-state", { phase: "connected", mode: "global" }));
    expect(useCoreStore.getState().snapshot).toMatchObject({ phase: "connected", mode: "global" });
    await act(async () => bridge.emit("core-toggle", null));
    expect(flows.toggle).toHaveBeenCalledTimes(1);
  });

  it("clears the core store when the sign-in goes away and refreshes it for a new account", async () => {
    await mount();
    expect(flows.refresh).not.toHaveBeenCalled();
    await act(async () => void window.dispatchEvent(new Event(EVENTS.authCleared)));
    expect(ops()).toEqual(["status", "clear"]);
    await act(async () => setAuth("t", "Bearer new"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(ops()).toEqual(["status", "clear", "clear"]);
    expect(flows.refresh).toHaveBeenCalledTimes(1);
  });
});

describe("log out", () => {
  it("clears the native session before the sign-in", async () => {
    setAuth("t", "Bearer a", "a@b.c");
    expect(await logOut()).toBe(true);
    expect(ops()).toEqual(["clear"]);
    expect(localStorage.getItem(KEYS.authData)).toBeNull();
  });

  it("keeps the sign-in when the native side cannot clear", async () => {
    installBridge(() => {
      throw "内核通信失败";
    });
    setAuth("t", "Bearer a");
    expect(await logOut()).toBe(false);
    expect(localStorage.getItem(KEYS.authData)).toBe("Bearer a");
  });
});
