// The core store: the page's single mirror of the native session. This part holds what the
// application frame drives: receiving snapshots, clearing, and the connect/refresh entry points
// that the dashboard's connection flow installs (`setFlows`), so the frame's `core-toggle` and
// sign-in effects reach the same code as the window's buttons.
import { create } from "zustand";
import { coreAction } from "./core-action";
import { INITIAL_SNAPSHOT, parseSnapshot, type Snapshot } from "./snapshot";
import { readRecentNodes } from "../storage";

export interface Traffic {
  remaining: number | null;
  usedPercent: number | null;
  reset_day: unknown;
  next_reset_at: unknown;
  expired_at: unknown;
}

interface Flows {
  refresh(): Promise<void>;
  toggle(): Promise<void>;
}

interface CoreState {
  snapshot: Snapshot;
  recentNodes: string[];
  generation: number;
  traffic: Traffic | null;
  flows: Flows;
  receive(payload: unknown): void;
  clear(): Promise<void>;
  refresh(): Promise<void>;
  toggle(): Promise<void>;
  updateTraffic(subscription: unknown): void;
  setFlows(flows: Flows): void;
}

const NO_FLOWS: Flows = { refresh: async () => {}, toggle: async () => {} };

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

export const useCoreStore = create<CoreState>()((set, get) => ({
  snapshot: INITIAL_SNAPSHOT,
  recentNodes: [],
  generation: 0,
  traffic: null,
  flows: NO_FLOWS,
  receive: (payload) => set({ snapshot: parseSnapshot(payload), recentNodes: readRecentNodes() }),
  clear: async () => {
    set((state) => ({ generation: state.generation + 1 }));
    try {
      await coreAction("clear");
    } finally {
      set({ snapshot: INITIAL_SNAPSHOT, traffic: null });
    }
  },
  refresh: () => get().flows.refresh(),
  toggle: () => get().flows.toggle(),
  updateTraffic: (subscription) => set({ traffic: trafficOf(subscription) }),
  setFlows: (flows) => set({ flows }),
}));
