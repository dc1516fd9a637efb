// The core store against a fake bridge and a fake panel: the road to a connection, the refusals,
// the guards against late answers, the traffic history and latency batches.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sha256Hex } from "../../lib/api/signature";
import type { PPanelSubscriptionEntry } from "../../lib/api/ppanel-adapters";
import { setCorePanel, type CorePanel } from "../../lib/core/core-panel";
import { useCoreStore } from "../../lib/core/core-store";
import { chooseLanguage } from "../../lib/i18n";
import { usePreferences } from "../../lib/preferences";
import { KEYS, readKey, writeKey } from "../../lib/storage";
import { installBridge, resetPage, type FakeBridge } from "../setup-helpers";

const PROFILE = { nodes: [{ name: "HK 01", kind: "ss" }, { name: "JP 01", kind: "vmess" }], groups: [{ name: "Proxy", members: ["HK 01", "JP 01"] }] };
const READY = { phase: "ready", profile: PROFILE, selected: "HK 01", group: "Proxy", mode: "rule" };
const CONNECTED = { ...READY, phase: "connected", stats: { session_id: "s1", proxy_port: 7890 } };

let bridge: FakeBridge;
let native: Record<string, (args: any) => unknown>;
const initial = useCoreStore.getState();

const ops = () => bridge.calls.filter((c) => c.command === "core_action").map((c) => (c.args as { op: string }).op);
const argsOf = (op: string) => bridge.calls.find((c) => c.command === "core_action" && (c.args as any).op === op)?.args as any;

function classicPanel(subscription: Record<string, unknown>): CorePanel {
  return {
    init: async () => {},
    isPPanel: () => false,
    listSubscriptions: async () => [],
    subscriptionOf: async () => ({}),
    getSubscribe: async () => subscription,
  };
}

function ppanel(entries: PPanelSubscriptionEntry[]): CorePanel {
  return {
    init: async () => {},
    isPPanel: () => true,
    listSubscriptions: async () => entries,
    subscriptionOf: async (entry) => ({ plan_id: entry.raw.subscribe_id, subscribe_url: "https://sub.test/s?token=" + entry.id }),
    getSubscribe: async () => ({}),
  };
}

const entry = (id: string, status = 1): PPanelSubscriptionEntry => ({ id, name: "Plan " + id, status, raw: { id, subscribe_id: 9 } });

beforeEach(async () => {
  resetPage();
  useCoreStore.setState({ ...initial }, true);
  usePreferences.setState({ tunEnabled: false, systemProxyEnabled: true });
  await chooseLanguage("en-US");
  writeKey(KEYS.authData, "Bearer abc");
  native = {
    status: () => READY,
    clear: () => ({ phase: "disconnected" }),
    prepare: () => READY,
    network: () => CONNECTED,
    stop: () => ({ ...READY, phase: "ready" }),
  };
  bridge = installBridge((command, args) => {
    if (command !== "core_action") return null;
    const handler = native[args.op];
    if (!handler) throw new Error("unexpected op " + args.op);
    return handler(args.args);
  });
  setCorePanel(classicPanel({ plan_id: 3, subscribe_url: "https://sub.test/s?token=t", expired_at: null, u: 1, d: 1, transfer_enable: 10 }));
});

afterEach(() => setCorePanel(null));

describe("connect and disconnect", () => {
  it("fetches the subscription, prepares it under the owner key, then starts the network", async () => {
    await useCoreStore.getState().toggle();
    expect(ops()).toEqual(["prepare", "network"]);
    expect(argsOf("prepare")).toEqual({
      op: "prepare",
      args: { url: "https://sub.test/s?token=t", owner: await sha256Hex("Bearer abc:3:") },
    });
    expect(argsOf("network").args).toEqual({ tun: "false", system_proxy: "true" });
    const state = useCoreStore.getState();
    expect(state.snapshot.phase).toBe("connected");
    expect(state.traffic).toMatchObject({ remaining: 8, usedPercent: 20 });
    expect([state.busy, state.connectionIntent]).toEqual([false, null]);

    await useCoreStore.getState().toggle();
    expect(ops().at(-1)).toBe("stop");
    expect(useCoreStore.getState().snapshot.phase).toBe("ready");
  });

  it("sends system_proxy false under TUN", async () => {
    usePreferences.setState({ tunEnabled: true, systemProxyEnabled: true });
    await useCoreStore.getState().toggle();
    expect(argsOf("network").args).toEqual({ tun: "true", system_proxy: "false" });
  });

  it.each([
    ["an expired plan", { plan_id: 3, subscribe_url: "https://s.test/", expired_at: 1000 }, "Your subscription has expired. Renew it before connecting."],
    ["no configuration link", { plan_id: 3, subscribe_url: "  " }, "The subscription has no usable configuration URL"],
    ["an account without a plan", { plan_id: null, subscribe_url: "https://s.test/s/abc", expired_at: null }, "No active subscription is available"],
  ])("refuses %s, unloads the profile and starts nothing", async (_name, subscription, message) => {
    setCorePanel(classicPanel(subscription));
    await useCoreStore.getState().toggle();
    expect(ops()).toEqual(["clear", "status"]);
    expect(useCoreStore.getState().error).toBe(message);
  });

  it("refuses without sign-in and while connected, before any panel request", async () => {
    localStorage.removeItem(KEYS.authData);
    await useCoreStore.getState().refresh();
    expect(useCoreStore.getState().error).toBe("Sign in first");
    writeKey(KEYS.authData, "Bearer abc");
    useCoreStore.getState().receive(CONNECTED);
    await useCoreStore.getState().refresh();
    expect(useCoreStore.getState().error).toBe("Disconnect before refreshing the subscription or changing these settings");
    expect(ops()).not.toContain("prepare");
  });

  it("offers the validated cache when prepare fails while the native side keeps a profile", async () => {
    native.prepare = () => {
      throw "订阅下载失败";
    };
    await useCoreStore.getState().toggle();
    const state = useCoreStore.getState();
    expect(ops()).toEqual(["prepare", "status"]);
    expect(state.canUseCache).toBe(true);
    expect(state.error).not.toBeNull();
    await state.connectCached();
    expect(ops().at(-1)).toBe("network");
    expect(useCoreStore.getState().snapshot.phase).toBe("connected");
  });

  it("drops the answer of a refresh superseded by clear", async () => {
    const gate: { release: (() => void) | null } = { release: null };
    native.prepare = () => new Promise((resolve) => (gate.release = () => resolve(READY)));
    const pending = useCoreStore.getState().toggle();
    // The subscription's digest is computed before prepare goes out; wait for the call itself.
    await vi.waitFor(() => expect(gate.release).not.toBeNull(), { timeout: 10_000 });
    await useCoreStore.getState().clear();
    gate.release!();
    await pending;
    expect(useCoreStore.getState().snapshot.profile).toBeNull();
    expect(ops()).not.toContain("network");
  });

  it("ignores operations while one is in flight", async () => {
    let release!: () => void;
    native.mode = () => new Promise((resolve) => (release = () => resolve({ ...READY, mode: "global" })));
    native.select = () => READY;
    const pending = useCoreStore.getState().mode("global");
    expect(useCoreStore.getState().modeChanging).toBe(true);
    expect(await useCoreStore.getState().select("Proxy", "JP 01")).toBe(false);
    await useCoreStore.getState().toggle();
    release();
    await pending;
    expect(ops()).toEqual(["mode"]);
    expect(useCoreStore.getState().snapshot.mode).toBe("global");
  });

  it("a failed operation shows the mapped copy and the native status", async () => {
    native.select = () => {
      throw "boom";
    };
    await useCoreStore.getState().select("Proxy", "JP 01");
    expect(useCoreStore.getState().error).toBe("Operation failed. Retry and check diagnostics.");
    expect(ops()).toEqual(["select", "status"]);
  });

  it("pushes a selected node to the recent list only when the native side took it", async () => {
    native.select = (args) => ({ ...READY, selected: args.node === "JP 01" ? "JP 01" : "HK 01" });
    await useCoreStore.getState().select("Proxy", "JP 01");
    expect(JSON.parse(readKey(KEYS.recentNodes)!)).toEqual(["JP 01"]);
    expect(useCoreStore.getState().recentNodes).toEqual(["JP 01"]);
  });
});

describe("network preferences", () => {
  it("re-applies a TUN change to a running session, but a system-proxy change under TUN only stores it", async () => {
    native.network = () => CONNECTED;
    useCoreStore.getState().receive(CONNECTED);
    await useCoreStore.getState().setTun(true);
    expect(argsOf("network").args).toEqual({ tun: "true", system_proxy: "false" });
    await useCoreStore.getState().setSystemProxy(false);
    expect(ops()).toEqual(["network"]);
    expect(usePreferences.getState().systemProxyEnabled).toBe(false);
  });

  it("while disconnected only stores the preference", async () => {
    await useCoreStore.getState().setTun(true);
    expect(ops()).toEqual([]);
    expect(usePreferences.getState().tunEnabled).toBe(true);
  });
});

describe("PPanel subscriptions", () => {
  it("with two active subscriptions and no choice refuses and unloads the profile", async () => {
    setCorePanel(ppanel([entry("1"), entry("2"), entry("3", 0)]));
    await useCoreStore.getState().refresh();
    const state = useCoreStore.getState();
    expect(state.error).toBe("Choose a subscription first");
    expect(state.subscriptions.map((s) => s.id)).toEqual(["1", "2"]);
    expect(ops()).toEqual(["clear", "status"]);
  });

  it("with one active subscription chooses and stores it silently; its id joins the owner key", async () => {
    setCorePanel(ppanel([entry("7"), entry("8", 2)]));
    await useCoreStore.getState().refresh();
    expect(readKey(KEYS.ppanelSubscriptionId)).toBe("7");
    expect(argsOf("prepare").args.owner).toBe(await sha256Hex("Bearer abc:9:7"));
    expect(useCoreStore.getState().error).toBeNull();
  });

  it("without an active subscription refuses", async () => {
    setCorePanel(ppanel([entry("1", 0)]));
    await useCoreStore.getState().refresh();
    expect(useCoreStore.getState().error).toBe("No active subscription is available");
    expect(ops()[0]).toBe("clear");
  });

  it("switching clears the native side, stores the choice and refreshes", async () => {
    setCorePanel(ppanel([entry("1"), entry("2")]));
    await useCoreStore.getState().refresh();
    bridge.calls.length = 0;
    await useCoreStore.getState().chooseSubscription("2");
    expect(ops()).toEqual(["clear", "prepare"]);
    expect(readKey(KEYS.ppanelSubscriptionId)).toBe("2");
    await useCoreStore.getState().chooseSubscription("99");
    expect(ops()).toEqual(["clear", "prepare"]);
  });
});

describe("traffic history", () => {
  const connected = (session: string, upload: number, extra: Record<string, unknown> = {}) => ({
    ...CONNECTED,
    upload,
    download: 250_000,
    stats: { session_id: session, active_connections: 4, ...extra },
  });

  it("keeps samples of one session, at most 40, and restarts on a new session", () => {
    const { receive } = useCoreStore.getState();
    for (let i = 0; i < 45; i++) receive(connected("s1", 125_000 * i));
    let history = useCoreStore.getState().history;
    expect(history).toHaveLength(40);
    expect(history.at(-1)).toEqual({ upload: 44, download: 2, connections: 4 });
    receive(connected("s2", 0));
    expect(useCoreStore.getState().history).toHaveLength(1);
    receive({ phase: "ready" });
    expect(useCoreStore.getState().history).toEqual([]);
  });

  it("takes no sample when the core reports no traffic figures", () => {
    useCoreStore.getState().receive(connected("s1", 1, { traffic_available: false }));
    expect(useCoreStore.getState().history).toEqual([]);
  });
});

describe("latency batches", () => {
  it("records results of its own batch only, null as timeout, and ignores events after cancel", async () => {
    useCoreStore.getState().receive(READY);
    let finish!: (v: unknown) => void;
    native["latency-batch"] = () => new Promise((resolve) => (finish = resolve));
    native["cancel-latency"] = () => ({ cancelled: true });
    const pending = useCoreStore.getState().test(["HK 01", "JP 01"]);
    await vi.waitFor(() => expect(argsOf("latency-batch")).toBeDefined(), { timeout: 10_000 });
    const id = argsOf("latency-batch").args.id as string;
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(useCoreStore.getState().testing).toEqual(["HK 01", "JP 01"]);
    bridge.emit("core-latency", { id: "other", node: "HK 01", delay: 5 });
    bridge.emit("core-latency", { id, node: "US 01", delay: 5 });
    bridge.emit("core-latency", { id, node: "HK 01", delay: 120 });
    expect(useCoreStore.getState().latencies).toEqual({ "HK 01": 120 });
    expect(useCoreStore.getState().testing).toEqual(["JP 01"]);

    useCoreStore.getState().cancelTest();
    expect(argsOf("cancel-latency").args).toEqual({ id });
    expect([useCoreStore.getState().busy, useCoreStore.getState().testing]).toEqual([false, []]);
    bridge.emit("core-latency", { id, node: "JP 01", delay: null });
    finish({ cancelled: true });
    await pending;
    expect(useCoreStore.getState().latencies).toEqual({ "HK 01": 120 });
  });

  it("a null delay reads as timeout", async () => {
    useCoreStore.getState().receive(READY);
    native["latency-batch"] = (args) => {
      bridge.emit("core-latency", { id: args.id, node: "JP 01", delay: null });
      return { cancelled: false };
    };
    await useCoreStore.getState().test(["JP 01"]);
    expect(useCoreStore.getState().latencies).toEqual({ "JP 01": "timeout" });
    expect(useCoreStore.getState().busy).toBe(false);
  });

  it("without a profile asks to load the node list first", async () => {
    await useCoreStore.getState().test(["HK 01"]);
    expect(useCoreStore.getState().error).toBe("Load the node list first");
    expect(ops()).toEqual([]);
  });
});
