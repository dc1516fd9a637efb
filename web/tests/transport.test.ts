import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseAnswer, toResponse, transportFetch } from "../lib/api/transport";
import { coreAction } from "../lib/core/core-action";
import { installBridge, resetPage } from "./setup-helpers";

const ORIGIN = "https://mw.test";
const TOKEN = "t".repeat(48);

beforeEach(resetPage);
afterEach(() => vi.restoreAllMocks());

function nativeWith(fetchAnswer: unknown, configureFails = false) {
  return installBridge((command, args) => {
    if (command !== "api_transport") throw new Error("unexpected " + command);
    if (args.op === "configure") {
      if (configureFails) throw "API_PROXY_CONFIG_UNAVAILABLE";
      return { revision: 1 };
    }
    if (args.op === "fetch") {
      if (typeof fetchAnswer === "string") throw fetchAnswer;
      return fetchAnswer;
    }
    throw "API_PROXY_REQUEST_INVALID";
  });
}

describe("transportFetch", () => {
  it("uses the page's own fetch outside the shell", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response("ok"));
    const response = await transportFetch(ORIGIN + "/x", {}, ORIGIN, TOKEN);
    expect(await response.text()).toBe("ok");
    expect(fetchSpy).toHaveBeenCalledWith(ORIGIN + "/x", {});
  });

  it("fails at once when already aborted", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(transportFetch(ORIGIN + "/x", { signal: controller.signal }, ORIGIN, TOKEN)).rejects.toMatchObject({ name: "AbortError" });
  });

  it("configures, then fetches through api_transport with lower-cased headers and a byte body", async () => {
    const bridge = nativeWith({ status: 201, headers: { "Content-Type": "application/json" }, body: [123, 125] }, true);
    const response = await transportFetch(
      ORIGIN + "/m/a?b=1",
      { method: "POST", headers: { "X-Signature": "s" }, body: "hé" },
      ORIGIN + "/",
      TOKEN,
    );
    expect(response.status).toBe(201);
    expect(await response.json()).toEqual({});
    expect(bridge.calls[0]).toEqual({ command: "api_transport", args: { op: "configure", args: { origin: ORIGIN, map_token: TOKEN, force: false } } });
    expect(bridge.calls[1]!.args).toEqual({
      op: "fetch",
      args: { origin: ORIGIN, map_token: TOKEN, path: "/m/a?b=1", method: "POST", headers: { "x-signature": "s" }, body: [104, 195, 169] },
    });
  });

  it("defaults the method to GET and sends null without a body", async () => {
    const bridge = nativeWith({ status: 200, headers: {}, body: [] });
    await transportFetch(ORIGIN + "/p", {}, ORIGIN, TOKEN);
    expect(bridge.calls[1]!.args).toMatchObject({ args: { method: "GET", body: null, headers: {} } });
  });

  it("copies byte arrays and array buffers", async () => {
    const bridge = nativeWith({ status: 200, headers: {}, body: [] });
    await transportFetch(ORIGIN + "/p", { method: "POST", body: new Uint8Array([1, 2, 255]) }, ORIGIN, TOKEN);
    await transportFetch(ORIGIN + "/p", { method: "POST", body: new Uint8Array([7]).buffer }, ORIGIN, TOKEN);
    expect((bridge.calls[1]!.args as any).args.body).toEqual([1, 2, 255]);
    expect((bridge.calls[3]!.args as any).args.body).toEqual([7]);
  });

  it.each([
    ["https://other.test/x", "API_PROXY_ORIGIN_INVALID"],
    [ORIGIN + "evil.test/x", "API_PROXY_ORIGIN_INVALID"],
  ])("refuses %s outside the origin", async (url, code) => {
    nativeWith({ status: 200, headers: {}, body: [] });
    await expect(transportFetch(url, {}, ORIGIN, TOKEN)).rejects.toThrow(code);
  });

  it("refuses a body type it cannot carry", async () => {
    nativeWith({ status: 200, headers: {}, body: [] });
    await expect(transportFetch(ORIGIN + "/p", { method: "POST", body: new URLSearchParams("a=1") }, ORIGIN, TOKEN)).rejects.toThrow(
      "API_PROXY_REQUEST_INVALID",
    );
  });

  it("surfaces the transport's code as the error message", async () => {
    nativeWith("API_PROXY_RESPONSE_TOO_LARGE");
    await expect(transportFetch(ORIGIN + "/p", {}, ORIGIN, TOKEN)).rejects.toThrow("API_PROXY_RESPONSE_TOO_LARGE");
  });

  it.each([204, 205, 304])("gives status %i an empty body, not an error", async (status) => {
    nativeWith({ status, headers: {}, body: [1, 2] });
    const response = await transportFetch(ORIGIN + "/p", {}, ORIGIN, TOKEN);
    expect(response.status).toBe(status);
    expect(await response.text()).toBe("");
  });
});

describe("native answers", () => {
  it.each([null, { status: "200" }, { status: 700 }, { status: 200, body: [300] }])("refuses the malformed answer %j", (answer) => {
    expect(() => parseAnswer(answer)).toThrow("API_PROXY_REQUEST_INVALID");
  });

  it("accepts header pairs and builds a stand-in for informational statuses", async () => {
    const answer = parseAnswer({ status: 101, headers: [["Upgrade", "x"]], body: [1] });
    expect(answer.headers).toEqual({ upgrade: "x" });
    const response = toResponse(answer);
    expect(response.status).toBe(101);
    expect(await response.text()).toBe("");
  });
});

describe("core_action wrapper", () => {
  it("fails every operation outside the shell with the native-only copy", async () => {
    for (const op of ["status", "prepare", "stop", "network"]) {
      await expect(coreAction(op)).rejects.toThrow("Available in the Orvalo Apps native client");
    }
  });

  it("maps native failures to copy with the operationFailed fallback", async () => {
    vi.spyOn(console, "debug").mockImplementation(() => {});
    installBridge(() => {
      throw "Invalid MTU 12";
    });
    await expect(coreAction("save-settings", { value: "{}" })).rejects.toThrow("Invalid network settings. Check DNS addresses, MTU and timeouts.");
    installBridge(() => {
      throw "something unexpected";
    });
    await expect(coreAction("status")).rejects.toThrow("Operation failed. Retry and check diagnostics.");
  });

  it("sends op and args, args null when none", async () => {
    const bridge = installBridge(() => ({ phase: "ready" }));
    await coreAction("status");
    await coreAction("select", { group: "g", node: "n" });
    expect(bridge.calls).toEqual([
      { command: "core_action", args: { op: "status", args: null } },
      { command: "core_action", args: { op: "select", args: { group: "g", node: "n" } } },
    ]);
  });
});
