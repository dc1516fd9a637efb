import { describe, expect, it } from "vitest";
import { buildRecord, fieldsOf, rangesOk, splitEntries, textsOf } from "../../app/dashboard/settings/core-settings-form";
import {
  ApiProxyController,
  displayState,
  failureKey,
  type ProxyOps,
  type TransportStatus,
} from "../../app/dashboard/settings/api-proxy-controller";

const LOADED = {
  stack: "mixed",
  mtu: 1500,
  ipv6: true,
  allow_lan: true,
  log_level: "warning",
  delay_timeout: 5000,
  dns: {
    custom: false,
    mode: "fake-ip",
    nameserver: ["https://1.1.1.1/dns-query"],
    bootstrap: ["223.5.5.5"],
    proxy_nameserver: [],
    direct_nameserver: [],
  },
};

describe("core settings form", () => {
  it.each([
    ["1279", "5000", false],
    ["1280", "5000", true],
    ["9000", "1000", true],
    ["9001", "1000", false],
    ["1500.5", "1000", false],
    ["", "1000", false],
    ["1500", "999", false],
    ["1500", "5001", false],
  ])("MTU %s with timeout %s passes the page check: %s", (mtu, delay_timeout, ok) => {
    expect(rangesOk({ mtu, delay_timeout })).toBe(ok);
  });

  it("splits text areas into trimmed entries without blank lines", () => {
    expect(splitEntries("  1.1.1.1 \n\n\r\n  tls://8.8.8.8:853\n   \n")).toEqual(["1.1.1.1", "tls://8.8.8.8:853"]);
  });

  it("sends the loaded DNS lists while custom DNS is off, whatever the text areas hold", () => {
    const fields = fieldsOf(LOADED);
    const texts = { ...textsOf(LOADED), nameserver: "9.9.9.9" };
    const record = buildRecord(LOADED, { ...fields, mtu: "1400" }, texts);
    expect((record.dns as any).nameserver).toEqual(["https://1.1.1.1/dns-query"]);
    expect(record.mtu).toBe(1400);
    // A field the form does not edit goes back as it came.
    expect(record.allow_lan).toBe(true);
  });

  it("sends the text areas' entries while custom DNS is on", () => {
    const fields = { ...fieldsOf(LOADED), custom: true, mode: "redir-host" };
    const texts = { ...textsOf(LOADED), nameserver: " 9.9.9.9 \n\n tls://1.0.0.1 ", proxy_nameserver: "\n" };
    const dns = buildRecord(LOADED, fields, texts).dns as any;
    expect(dns).toEqual({
      custom: true,
      mode: "redir-host",
      nameserver: ["9.9.9.9", "tls://1.0.0.1"],
      bootstrap: ["223.5.5.5"],
      proxy_nameserver: [],
      direct_nameserver: [],
    });
  });
});

function status(change: Partial<TransportStatus> = {}): TransportStatus {
  return { revision: 1, cached: false, enabled: true, configured: true, active: false, available: true, bypassed: false, ...change };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

function fakeOps(current: { value: TransportStatus }): ProxyOps & { test: any } {
  return {
    status: async () => current.value,
    configure: async () => current.value,
    test: async () => ({ latency: 42 }),
    enable: async (enabled: boolean) => {
      current.value = { ...current.value, enabled };
      return current.value;
    },
  };
}

describe("built-in API proxy", () => {
  it("keeps a latency measured on an unchanged route", async () => {
    const current = { value: status() };
    const c = new ApiProxyController(fakeOps(current));
    await c.run("load");
    await c.run("test");
    expect(c.get().latency).toBe(42);
    expect(c.get().failure).toBeNull();
  });

  it("reports a test during which the policy revision changed as changed settings", async () => {
    const current = { value: status() };
    const ops = fakeOps(current);
    ops.test = async () => {
      current.value = status({ revision: 2 });
      return { latency: 42 };
    };
    const c = new ApiProxyController(ops);
    await c.run("load");
    await c.run("test");
    expect(c.get().latency).toBeNull();
    expect(failureKey(c.get())).toBe("apiProxy.changed");
  });

  it("lets the proxy be turned off, but not on, while a test runs; the overtaken test leaves no trace", async () => {
    const current = { value: status() };
    const ops = fakeOps(current);
    const slow = deferred<unknown>();
    ops.test = () => slow.promise;
    const c = new ApiProxyController(ops);
    await c.run("load");
    const test = c.run("test");
    expect(c.get().running).toBe("test");
    expect(c.canStart("enable")).toBe(false);
    expect(c.canStart("disable")).toBe(true);
    await c.run("disable");
    expect(c.get().status?.enabled).toBe(false);
    slow.resolve({ latency: 7 });
    await test;
    expect(c.get().latency).toBeNull();
    expect(c.get().failure).toBeNull();
    expect(c.get().running).toBeNull();
  });

  it("refuses a negative or fractional latency", async () => {
    for (const latency of [-1, 1.5, "12"]) {
      const current = { value: status() };
      const ops = fakeOps(current);
      ops.test = async () => ({ latency });
      const c = new ApiProxyController(ops);
      await c.run("load");
      await c.run("test");
      expect(failureKey(c.get())).toBe("apiProxy.testFailed");
      expect(c.get().latencyFailed).toBe(true);
    }
  });

  it.each([
    ["API_PROXY_SAVE_FAILED", "disable", false, "apiProxy.saveFailedOff"],
    ["API_PROXY_SAVE_FAILED", "enable", true, "apiProxy.saveFailed"],
    ["API_PROXY_START_FAILED", "enable", true, "apiProxy.startFailed"],
    ["API_PROXY_TEST_TIMEOUT", "test", true, "apiProxy.testTimeout"],
    ["API_PROXY_TEST_BUSY", "test", true, "apiProxy.testBusy"],
    ["API_PROXY_NOT_CONFIGURED", "test", true, "apiProxy.changed"],
    ["API_PROXY_LOCAL_ORIGIN", "test", true, "apiProxy.localOrigin"],
    ["API_PROXY_UPSTREAM_FAILED", "reload", true, "apiProxy.refreshFailed"],
    ["API_PROXY_UPSTREAM_FAILED", "test", true, "apiProxy.testFailed"],
    ["", "enable", true, "apiProxy.genericFailure"],
  ] as const)("%s during %s maps to its copy", async (code, op, enabledAfter, key) => {
    const current = { value: status() };
    const ops = fakeOps(current);
    const fail = async () => {
      current.value = status({ enabled: enabledAfter });
      throw new Error(code);
    };
    if (op === "test") ops.test = fail;
    else if (op === "reload") ops.configure = fail;
    else ops.enable = fail;
    const c = new ApiProxyController(ops);
    await c.run("load");
    if (op === "enable") current.value = status({ enabled: false });
    await c.run(op);
    expect(failureKey(c.get())).toBe(key);
  });

  it("shows the display state by the first matching rule", () => {
    const base = { status: null, running: null, failure: null, failureOp: null, failureOffAfter: false, latency: null, latencyFailed: false } as const;
    expect(displayState({ ...base, status: status({ bypassed: true }) }).state).toBe("direct");
    expect(displayState({ ...base, running: "load" }).state).toBe("loading");
    expect(displayState({ ...base, failure: "X", status: status({ revision: null }) }).state).toBe("loadFailed");
    expect(displayState({ ...base, status: status({ available: false }) }).state).toBe("unavailable");
    expect(displayState({ ...base, status: status({ configured: false }) }).state).toBe("notConfigured");
    expect(displayState({ ...base, status: status({ enabled: false }) }).state).toBe("off");
    expect(displayState({ ...base, status: status({ active: true }) }).state).toBe("running");
    expect(displayState({ ...base, status: status() }).state).toBe("ready");
    expect(displayState({ ...base, status: status(), running: "enable" }).badge).toBe("saving");
  });
});
