import { beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import { BodyCipher } from "../lib/api/cipher";
import { CIPHER_CONSTANTS } from "../lib/api/deployment";
import { MiddlewareClient, setMiddlewareClient } from "../lib/api/middleware-client";
import { commonHeaders, panelForm, panelGet, panelJson } from "../lib/api/panel-request";
import { EVENTS } from "../lib/events";
import { KEYS } from "../lib/storage";
import { resetPage } from "./setup-helpers";
import { fetchPlans } from "../lib/api/panel-api";

const ORIGIN = "https://mw.test";
type Handler = (path: string, init: RequestInit) => Response;

function install(boardType: string, handler: Handler) {
  const client = new MiddlewareClient(
    { middlewareUrl: ORIGIN, mapToken: "a".repeat(48), crypto: { seed: 1, rounds: 8, blockSize: 256 } },
    { fetcher: async (url, init) => handler(url.slice(ORIGIN.length), init) },
  );
  client.initialized = true;
  client.boardType = boardType;
  setMiddlewareClient(client);
  return client;
}

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { "content-type": "application/json" } });

beforeEach(() => {
  resetPage();
  vi.restoreAllMocks();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(toast, "info");
  vi.spyOn(toast, "error");
});

describe("common headers", () => {
  it("sends the language, the sign-in and the verification token; PPanel gets the bare token", () => {
    localStorage.setItem(KEYS.locale, "ja");
    localStorage.setItem(KEYS.authData, "Bearer  abc");
    localStorage.setItem(KEYS.capToken, "cap");
    install("Xboard", () => json({}));
    expect(commonHeaders()).toEqual({ "Accept-Language": "ja", Authorization: "Bearer  abc", "X-Cap-Token": "cap" });
    install("PPanel", () => json({}));
    expect(commonHeaders().Authorization).toBe("abc");
  });
});

describe("panelForm", () => {
  it("leaves out empty fields, refreshes the reminders and shows the panel's message", async () => {
    let sentBody = "";
    install("v2board", (_, init) => {
      sentBody = new TextDecoder().decode(
        new BodyCipher({ seed: 1, rounds: 8, blockSize: 256 }, CIPHER_CONSTANTS).decipher(init.body as Uint8Array),
      );
      return json({ message: "操作成功", data: true });
    });
    const refreshed = vi.fn();
    window.addEventListener(EVENTS.remindersRefresh, refreshed);
    await panelForm("/user/x", { a: 1, b: "", c: null, d: undefined, e: "z" });
    window.removeEventListener(EVENTS.remindersRefresh, refreshed);
    expect(sentBody).toBe("a=1&e=z");
    expect(refreshed).toHaveBeenCalledTimes(1);
    expect(toast.info).toHaveBeenCalledWith("操作成功", { id: "api-info-操作成功" });
  });

  it("shows no toast for 操作成功 on an Xboard panel", async () => {
    install("Xboard", () => json({ message: "操作成功" }));
    await panelForm("/user/x", {});
    expect(toast.info).not.toHaveBeenCalled();
  });

  it("removes the sign-in on a 401 and shows the mapped message", async () => {
    localStorage.setItem(KEYS.authData, "a");
    localStorage.setItem(KEYS.token, "t");
    install("Xboard", () => json({ message: "no" }, 401));
    await expect(panelForm("/user/x", {})).rejects.toThrow("HTTP 401: Unauthorized");
    expect(localStorage.getItem(KEYS.authData)).toBeNull();
    expect(toast.error).toHaveBeenCalledWith("Your session expired. Sign in again.", { id: "api-error-Your session expired. Sign in again." });
  });

  it("sends the window to the verification page on NEED_CAPTCHA", async () => {
    window.history.replaceState(null, "", "/dashboard/plan/?id=3");
    const assign = vi.fn();
    const original = window.location;
    Object.defineProperty(window, "location", { value: { ...original, pathname: "/dashboard/plan/", search: "?id=3", assign }, configurable: true });
    install("Xboard", () => json({ error: "NEED_CAPTCHA" }, 403));
    await expect(panelForm("/user/x", {})).rejects.toThrow("NEED_CAPTCHA");
    Object.defineProperty(window, "location", { value: original, configurable: true });
    expect(assign).toHaveBeenCalledWith("/verify?redirect=" + encodeURIComponent("/dashboard/plan/?id=3"));
    expect(toast.error).not.toHaveBeenCalled();
  });
});

describe("panelGet", () => {
  it("drops an answer that arrives under another sign-in, silently", async () => {
    localStorage.setItem(KEYS.authData, "first");
    install("Xboard", () => {
      localStorage.setItem(KEYS.authData, "second");
      return json({ message: "boom" }, 500);
    });
    await expect(panelGet("/user/info")).rejects.toMatchObject({ name: "AbortError" });
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("clears the sign-in on a 401 and tells the user", async () => {
    localStorage.setItem(KEYS.authData, "a");
    localStorage.setItem(KEYS.authEmail, "e");
    const cleared = vi.fn();
    window.addEventListener(EVENTS.authCleared, cleared);
    install("Xboard", () => json({}, 401));
    await expect(panelGet("/user/info")).rejects.toThrow("HTTP 401");
    window.removeEventListener(EVENTS.authCleared, cleared);
    expect(cleared).toHaveBeenCalled();
    expect(localStorage.getItem(KEYS.authEmail)).toBeNull();
    expect(toast.error).toHaveBeenCalledWith("Your session expired. Sign in again.", expect.anything());
  });

  it("honours the caller's isCurrent check", async () => {
    install("Xboard", () => json({ data: 1 }));
    await expect(panelGet("/user/info", { isCurrent: () => false })).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("panelJson", () => {
  it("returns data and message and hides success messages on PPanel", async () => {
    install("ppanel", () => json({ code: 200, msg: "success", data: { token: "x" } }));
    expect(await panelJson("/v1/auth/login", "POST", {})).toEqual({ data: { token: "x" }, message: "success" });
    expect(toast.info).not.toHaveBeenCalled();
  });

  it("fails with the PPanel message for an error code", async () => {
    install("ppanel", () => json({ code: 40001, msg: "wrong password" }));
    await expect(panelJson("/v1/auth/login", "POST", {})).rejects.toThrow("wrong password");
    expect(toast.error).toHaveBeenCalledWith("wrong password", expect.anything());
  });
});

describe("PPanel list readers", () => {
  it("show an error carried inside a successful answer, without its code", async () => {
    install("ppanel", () => json({ code: 500 }));
    await expect(fetchPlans()).rejects.toThrow(/^PPanel request failed$/);
    expect(toast.error).toHaveBeenCalledWith("PPanel request failed", expect.anything());
  });
});

