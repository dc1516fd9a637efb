// The core store: the page's single mirror of the native session. It fetches the subscription from
// the panel, `prepare`s it, and drives connect, disconnect, mode, node, network, LAN and latency
// batches through `core_action`; `core-state` events land in `receive`.
//
// Two counters guard against late answers: `generation` (bumped by `clear`) drops answers of
// superseded refreshes and operations, `testGeneration` drops events and the completion of a
// cancelled or replaced latency batch. Only one operation runs at a time (`busy`); toggles and
// network changes are further serialised by `connectionIntent`.
//
// The page is single-threaded; every operation is an async function that re-reads the store after
// each await, never a value captured before it.
import { create } from "zustand";
import { currentAuthData } from "../auth";
import { isNative, listen } from "../bridge";
import { toUserMessage } from "../errors/error-mapper";
import { requestLanguage } from "../i18n/languages";
import { lookup } from "../i18n/tables";
import { usePreferences } from "../preferences";
import { KEYS, pushRecentNode, readKey, readRecentNodes, writeKey } from "../storage";
import { coreAction, CoreActionError } from "./core-action";
import { corePanel } from "./core-panel";
import { sha256Hex } from "../api/signature";
import { randomId } from "./random-id";
import { INITIAL_SNAPSHOT, parseSnapshot, statOf, type Snapshot } from "./snapshot";

export interface Traffic {
  remaining: number | null;
  usedPercent: number | null;
  reset_day: unknown;
  next_reset_at: unknown;
  expired_at: unknown;
}

export interface TrafficSample {
  upload: number;
  download: number;
  connections: number;
}

export type Latency = number | "timeout";
export type Intent = "connect" | "disconnect" | null;

export const HISTORY_LIMIT = 40;

interface Flows {
  refresh(): Promise<void>;
  toggle(): Promise<void>;
}

interface CoreState {
  snapshot: Snapshot;
  recentNodes: string[];
  connectionIntent: Intent;
  busy: boolean;
  modeChanging: boolean;
  error: string | null;
  latencies: Record<string, Latency>;
  testing: string[];
  history: TrafficSample[];
  canUseCache: boolean;
  subscriptions: { id: string; name: string }[];
  subscriptionId: string;
  traffic: Traffic | null;
  generation: number;
  testGeneration: number;
  batchId: string | null;
  // The frame's `core-toggle` and sign-in effects call `refresh` and `toggle` through these, so a
  // test of the frame can stand in for the whole connection flow.
  flows: Flows;
  receive(payload: unknown): void;
  clear(): Promise<void>;
  refresh(): Promise<void>;
  toggle(): Promise<void>;
  connectCached(): Promise<void>;
  select(group: string, node: string): Promise<boolean>;
  mode(mode: string): Promise<void>;
  setTun(on: boolean): Promise<void>;
  setSystemProxy(on: boolean): Promise<void>;
  setLan(on: boolean): Promise<boolean>;
  test(nodes: string[]): Promise<void>;
  cancelTest(): void;
  chooseSubscription(id: string): Promise<void>;
  updateTraffic(subscription: unknown): void;
  setFlows(flows: Flows): void;
}

export function trafficOf(subscription: unknown): Traffic | null {
  const s = subscription && typeof subscription === "object" ? (subscription as Record<string, unknown>) : null;
  if (!s || s.plan_id === undefined || s.plan_id === null) return null;
  const allowance = typeof s.transfer_enable === "number" ? s.transfer_enable : NaN;
  const used = (typeof s.u === "number" ? s.u : NaN) + (typeof s.d === "number" ? s.d : NaN);
  const valid = Number.isFinite(allowance) && allowance > 0 && Number.isFinite(used) && used >= 0;
  return {
    remaining: valid ? Math.max(0, allowance - used) : null,
    usedPercent: valid ? Math.min(100, (used / allowance) * 100) : null,
    reset_day: s.reset_day ?? null,
    next_reset_at: s.next_reset_at ?? null,
    expired_at: s.expired_at ?? null,
  };
}

// Connected, connecting and disconnecting are shown as they are; every other phase ("ready",
// "failed", ...) is shown as disconnected. An intent wins over the snapshot.
export function displayPhase(phase: string, intent: Intent): "connected" | "connecting" | "disconnecting" | "disconnected" {
  if (intent === "disconnect") return "disconnecting";
  if (intent === "connect") return "connecting";
  if (phase === "connecting" || phase === "connected" || phase === "disconnecting") return phase;
  return "disconnected";
}

// A refusal raised by the store itself, already in user copy.
class Refusal extends Error {}

function refusal(key: string): Refusal {
  return new Refusal(lookup(requestLanguage(), "errors." + key) ?? key);
}

function userCopy(error: unknown): string {
  if (error instanceof Refusal || error instanceof CoreActionError) return error.message;
  return toUserMessage(error, requestLanguage(), "operationFailed");
}

function networkArgs(): { tun: string; system_proxy: string } {
  const { tunEnabled, systemProxyEnabled } = usePreferences.getState();
  return { tun: String(tunEnabled), system_proxy: String(systemProxyEnabled && !tunEnabled) };
}

const RESET = {
  snapshot: INITIAL_SNAPSHOT,
  connectionIntent: null,
  busy: false,
  modeChanging: false,
  error: null,
  latencies: {},
  testing: [],
  history: [],
  canUseCache: false,
  subscriptions: [],
  subscriptionId: "",
  traffic: null,
  batchId: null,
} satisfies Partial<CoreState>;

export const useCoreStore = create<CoreState>()((set, get) => {
  // The operation wrapper of `select`, `mode`, `network`, `set-lan` and `stop`.
  async function run(
    op: string,
    args: Record<string, unknown> | null,
    options: { display?: string; mode?: boolean } = {},
  ): Promise<boolean> {
    const start = get();
    if (start.busy) return false;
    const generation = start.generation;
    set({
      busy: true,
      modeChanging: options.mode === true,
      error: null,
      ...(options.display ? { snapshot: { ...start.snapshot, phase: options.display } } : {}),
    });
    try {
      const answer = await coreAction(op, args);
      if (get().generation === generation) get().receive(answer);
      return true;
    } catch (error) {
      if (get().generation === generation) {
        set({ error: userCopy(error) });
        try {
          const status = await coreAction("status");
          if (get().generation === generation) get().receive(status);
        } catch {
          // The next `core-state` brings the true state.
        }
      }
      return false;
    } finally {
      set({ busy: false, modeChanging: false });
    }
  }

  // Subscription refusals unload whatever profile the native side still holds.
  async function clearNative(): Promise<void> {
    await coreAction("clear").catch(() => {});
  }

  async function refresh(): Promise<void> {
    if (get().busy) return;
    const generation = get().generation;
    set({ busy: true, error: null, canUseCache: false });
    let found = false;
    try {
      if (!isNative()) throw refusal("desktop");
      const authData = currentAuthData();
      if (authData === null) throw refusal("loginRequired");
      if (get().snapshot.phase === "connected") throw refusal("disconnectFirst");
      const panel = corePanel();
      await panel.init();
      let subscription: Record<string, unknown>;
      if (panel.isPPanel()) {
        const active = (await panel.listSubscriptions()).filter((entry) => entry.status === 1);
        let stored = readKey(KEYS.ppanelSubscriptionId) ?? "";
        set({ subscriptions: active.map((e) => ({ id: e.id, name: e.name })), subscriptionId: stored });
        if (active.length === 0) {
          await clearNative();
          throw refusal("subscriptionMissing");
        }
        let chosen = active.find((entry) => entry.id === stored);
        if (!chosen) {
          if (active.length > 1) {
            await clearNative();
            throw refusal("choosePlan");
          }
          chosen = active[0]!;
          stored = chosen.id;
          writeKey(KEYS.ppanelSubscriptionId, stored);
          set({ subscriptionId: stored });
        }
        subscription = { ...(await panel.subscriptionOf(chosen)) };
      } else {
        subscription = { ...(await panel.getSubscribe()) };
      }
      if (get().generation !== generation || currentAuthData() !== authData) return;

      get().updateTraffic(subscription);
      // A classic account without a plan still has a subscription link, but it serves no
      // configuration; preparing it would only end in a download failure that reads as a
      // network fault.
      if (!panel.isPPanel() && (subscription.plan_id === null || subscription.plan_id === undefined)) {
        await clearNative();
        throw refusal("subscriptionMissing");
      }
      const expiry = subscription.expired_at;
      if (typeof expiry === "number" && expiry > 0 && expiry * 1000 < Date.now()) {
        await clearNative();
        throw refusal("expired");
      }
      const url = typeof subscription.subscribe_url === "string" ? subscription.subscribe_url.trim() : "";
      if (url === "") {
        await clearNative();
        throw refusal("noUrl");
      }
      // The owner key tells the native cache whose subscription it holds.
      const owner = await sha256Hex(
        authData + ":" + String(subscription.plan_id ?? "") + ":" + (readKey(KEYS.ppanelSubscriptionId) ?? ""),
      );
      found = true;
      const answer = await coreAction("prepare", { url, owner });
      if (get().generation === generation) {
        get().receive(answer);
        set({ latencies: {} });
      }
    } catch (error) {
      if (get().generation !== generation) return;
      set({ error: userCopy(error) });
      try {
        const status = await coreAction("status");
        if (get().generation !== generation) return;
        get().receive(status);
        if (found && get().snapshot.profile !== null) set({ canUseCache: true });
      } catch {
        // Outside the shell or with the core unreachable the display stays as it is.
      }
    } finally {
      set({ busy: false });
    }
  }

  async function toggle(): Promise<void> {
    const start = get();
    if (start.busy || start.connectionIntent !== null) return;
    try {
      if (start.snapshot.phase === "connected") {
        set({ connectionIntent: "disconnect" });
        await run("stop", null, { display: "disconnecting" });
        return;
      }
      set({ connectionIntent: "connect", error: null });
      await refresh();
      const after = get();
      if (after.snapshot.profile === null || after.error !== null) return;
      await run("network", networkArgs(), { display: "connecting" });
    } finally {
      set({ connectionIntent: null });
    }
  }

  // Re-applies the network preferences to a running session.
  async function reapply(): Promise<void> {
    set({ connectionIntent: "connect" });
    try {
      await run("network", networkArgs(), { display: "connecting" });
    } finally {
      set({ connectionIntent: null });
    }
  }

  return {
    ...RESET,
    recentNodes: [],
    generation: 0,
    testGeneration: 0,
    flows: { refresh, toggle },

    receive: (payload) => {
      const previous = get();
      const next = parseSnapshot(payload);
      const sameSession =
        next.phase === "connected" &&
        statOf(next, "session_id") !== undefined &&
        statOf(next, "session_id") === statOf(previous.snapshot, "session_id");
      let history = sameSession ? previous.history : [];
      if (next.phase === "connected" && statOf(next, "traffic_available") !== false) {
        const active = statOf(next, "active_connections");
        history = [
          ...history,
          {
            upload: (next.upload * 8) / 1_000_000,
            download: (next.download * 8) / 1_000_000,
            connections: typeof active === "number" ? active : 0,
          },
        ].slice(-HISTORY_LIMIT);
      }
      set({ snapshot: next, recentNodes: readRecentNodes(), history });
    },

    clear: async () => {
      get().cancelTest();
      set((state) => ({ generation: state.generation + 1 }));
      try {
        await coreAction("clear");
      } finally {
        set({ ...RESET });
      }
    },

    refresh: () => get().flows.refresh(),
    toggle: () => get().flows.toggle(),

    connectCached: async () => {
      if (!get().canUseCache) return;
      if (await run("network", networkArgs(), { display: "connecting" })) set({ canUseCache: false });
    },

    select: async (group, node) => {
      const ok = await run("select", { group, node });
      if (ok && get().snapshot.selected === node) set({ recentNodes: pushRecentNode(node) });
      return ok;
    },

    mode: async (mode) => {
      await run("mode", { mode }, { mode: true });
    },

    setTun: async (on) => {
      const state = get();
      if (state.busy || state.connectionIntent !== null) return;
      usePreferences.getState().update({ tunEnabled: on });
      if (state.snapshot.phase === "connected") await reapply();
    },

    setSystemProxy: async (on) => {
      const state = get();
      if (state.busy || state.connectionIntent !== null) return;
      usePreferences.getState().update({ systemProxyEnabled: on });
      // Under TUN the system proxy is not in use, so the running session stays as it is.
      if (state.snapshot.phase === "connected" && !usePreferences.getState().tunEnabled) await reapply();
    },

    setLan: (on) =>
      run("set-lan", { enabled: String(on) }, get().snapshot.phase === "connected" ? { display: "connecting" } : {}),

    test: async (nodes) => {
      const state = get();
      if (state.busy || nodes.length === 0) return;
      if (state.snapshot.profile === null) {
        set({ error: refusal("loadNodes").message });
        return;
      }
      const testGeneration = state.testGeneration + 1;
      const id = randomId();
      const batch = new Set(nodes);
      set({ testGeneration, batchId: id, busy: true, testing: [...batch], error: null });
      const off = await listen<unknown>("core-latency", (payload) => {
        if (get().testGeneration !== testGeneration) return;
        const event = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
        if (event.id !== id || typeof event.node !== "string" || !batch.has(event.node)) return;
        const node = event.node;
        const delay = typeof event.delay === "number" ? event.delay : "timeout";
        set((s) => ({ latencies: { ...s.latencies, [node]: delay }, testing: s.testing.filter((n) => n !== node) }));
      });
      try {
        await coreAction("latency-batch", { id, nodes: [...batch] });
      } catch (error) {
        if (get().testGeneration === testGeneration) set({ error: userCopy(error) });
      } finally {
        off();
        if (get().testGeneration === testGeneration) set({ busy: false, testing: [], batchId: null });
      }
    },

    cancelTest: () => {
      const id = get().batchId;
      if (id === null) return;
      set((s) => ({ testGeneration: s.testGeneration + 1, busy: false, testing: [], batchId: null }));
      void coreAction("cancel-latency", { id }).catch(() => {});
    },

    chooseSubscription: async (id) => {
      const state = get();
      if (state.busy || state.snapshot.phase === "connected") return;
      if (!state.subscriptions.some((s) => s.id === id)) return;
      try {
        await coreAction("clear");
        writeKey(KEYS.ppanelSubscriptionId, id);
        set({ subscriptionId: id, snapshot: INITIAL_SNAPSHOT, traffic: null, history: [], latencies: {}, canUseCache: false });
        await get().refresh();
      } catch (error) {
        set({ error: userCopy(error) });
      }
    },

    updateTraffic: (subscription) => set({ traffic: trafficOf(subscription) }),
    setFlows: (flows) => set({ flows }),
  };
});
