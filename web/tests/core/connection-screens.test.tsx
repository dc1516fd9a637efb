// The node list and the live connections screen against the core store and a fake bridge: the
// return to home after a choice from the connection panel, case-insensitive search, the session
// binding of the connection list, closing the last connection, and the error toast identifier.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectionsPage } from "../../app/dashboard/connections/ConnectionsPage";
import { gestureOutcome } from "../../app/dashboard/home/BottomSheet";
import { columnsFor, recentCards } from "../../app/dashboard/home/RecentNodes";
import { statusLineKeys } from "../../app/dashboard/home/session-view";
import { NodesPage } from "../../app/dashboard/nodes/NodesPage";
import { useCoreStore } from "../../lib/core/core-store";
import { INITIAL_SNAPSHOT, parseSnapshot } from "../../lib/core/snapshot";
import { chooseLanguage, startI18n } from "../../lib/i18n";
import { installBridge, resetPage, type FakeBridge } from "../setup-helpers";

const toasts = vi.hoisted(() => ({ info: [] as string[], error: [] as [string, string | undefined][] }));
vi.mock("../../lib/toast", () => ({
  showInfo: (text: string) => toasts.info.push(text),
  showError: (text: string, id?: string) => toasts.error.push([text, id]),
  showPanelToast: () => {},
  TOAST_DURATION_MS: 0,
}));

const PROFILE = { nodes: [{ name: "hk-premium", kind: "ss" }, { name: "jp-tokyo", kind: "vmess" }], groups: [{ name: "Proxy", members: ["hk-premium", "jp-tokyo"] }] };
const CONNECTED = { phase: "connected", profile: PROFILE, group: "Proxy", selected: "hk-premium", mode: "rule", stats: { session_id: "s1", proxy_port: 1 } };

let bridge: FakeBridge;
let native: Record<string, (args: any) => unknown>;
let where = "";
const initial = useCoreStore.getState();

function Probe() {
  const location = useLocation();
  where = location.pathname + location.search;
  return null;
}

async function mount(path: string) {
  const i18n = startI18n();
  await act(async () => {
    render(
      <I18nextProvider i18n={i18n}>
        <MemoryRouter initialEntries={[path]}>
          <Routes>
            <Route path="/dashboard/nodes/" element={<NodesPage />} />
            <Route path="/dashboard/connections/" element={<ConnectionsPage />} />
            <Route path="*" element={null} />
          </Routes>
          <Routes>
            <Route path="*" element={<Probe />} />
          </Routes>
        </MemoryRouter>
      </I18nextProvider>,
    );
  });
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

beforeEach(async () => {
  resetPage();
  toasts.info.length = 0;
  toasts.error.length = 0;
  useCoreStore.setState({ ...initial }, true);
  window.matchMedia = ((query: string) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} })) as any;
  native = { select: (a) => ({ ...CONNECTED, selected: a.node }), status: () => CONNECTED };
  bridge = installBridge((command, args) => {
    const handler = native[args.op];
    if (command !== "core_action" || !handler) throw new Error("unexpected " + command + " " + args?.op);
    return handler(args.args);
  });
  await chooseLanguage("en-US");
  useCoreStore.getState().receive(CONNECTED);
});

describe("node list", () => {
  it("finds lower-case names with an upper-case search", async () => {
    await mount("/dashboard/nodes/");
    fireEvent.change(screen.getByTestId("node-search"), { target: { value: "  TOKYO " } });
    expect(screen.getAllByTestId("node-card").map((c) => c.dataset.node)).toEqual(["jp-tokyo"]);
    fireEvent.change(screen.getByTestId("node-search"), { target: { value: "nowhere" } });
    expect(screen.getByText("No matching nodes")).toBeTruthy();
  });

  it.each([
    ["/dashboard/nodes/?from=connection", "/dashboard/"],
    ["/dashboard/nodes/", "/dashboard/nodes/"],
  ])("a choice opened at %s ends at %s after the toast", async (path, end) => {
    await mount(path);
    await act(async () => fireEvent.click(screen.getByText("jp-tokyo")));
    expect(toasts.info).toEqual(["Selected node: jp-tokyo"]);
    expect(where).toBe(end);
    expect(bridge.calls.map((c) => (c.args as any).args)).toContainEqual({ group: "Proxy", node: "jp-tokyo" });
  });

  it("a latency of null reads Timeout, and a store error is toasted as core-connection-error", async () => {
    useCoreStore.setState({ latencies: { "hk-premium": "timeout", "jp-tokyo": 120 } });
    await mount("/dashboard/nodes/");
    const buttons = screen.getAllByTestId("node-latency").map((b) => b.textContent);
    expect(buttons).toEqual(["Timeout", "120 ms"]);
    await act(async () => useCoreStore.setState({ error: "Sign in first" }));
    await act(async () => useCoreStore.setState({ latencies: {} }));
    expect(toasts.error).toEqual([["Sign in first", "core-connection-error"]]);
  });

  it("without nodes offers a refresh", async () => {
    useCoreStore.setState({ snapshot: INITIAL_SNAPSHOT });
    await mount("/dashboard/nodes/");
    expect(screen.getByText("No nodes available")).toBeTruthy();
    expect(screen.getByText("Refresh node list")).toBeTruthy();
  });
});

describe("live connections", () => {
  const item = (id: string, extra: Record<string, unknown> = {}) => ({ id, host: "", destination: "", port: "443", network: "tcp", chains: [], upload: 1, download: 2, start: "", ...extra });

  it("shows a connection without host and chain as unavailable, and closing the last one empties the list", async () => {
    let items = [item("a")];
    native.connections = () => ({ items, total: items.length, truncated: false });
    native["close-connection"] = (a) => {
      items = items.filter((i) => i.id !== a.id);
      return {};
    };
    await mount("/dashboard/connections/");
    expect(screen.getByText("Unavailable:443")).toBeTruthy();
    expect(screen.getByText("Not provided by the core")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByLabelText("Close connection")));
    expect(toasts.info).toEqual(["Connection closed"]);
    expect(screen.getByText("No active connections")).toBeTruthy();
    expect(screen.getByTestId("connections-total").textContent).toContain("0");
  });

  it("drops a list that arrives after the session changed", async () => {
    let answer!: (v: unknown) => void;
    native.connections = () => new Promise((resolve) => (answer = resolve));
    await mount("/dashboard/connections/");
    await act(async () => useCoreStore.getState().receive({ ...CONNECTED, stats: { session_id: "s2" } }));
    await act(async () => answer({ items: [item("old", { host: "stale.test" })], total: 1, truncated: false }));
    expect(screen.queryByText(/stale\.test/)).toBeNull();
  });

  it("reloads 1.5 s after each load, and not while paused", async () => {
    vi.useFakeTimers();
    let loads = 0;
    native.connections = () => {
      loads++;
      return { items: [], total: 0, truncated: false };
    };
    await mount("/dashboard/connections/");
    expect(loads).toBe(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
    expect(loads).toBe(2);
    await act(async () => fireEvent.click(screen.getByText("Pause updates")));
    await act(async () => void (await vi.advanceTimersByTimeAsync(6000)));
    expect(loads).toBe(2);
    expect(screen.getByTestId("connections-total").textContent).toContain("Updates paused");
  });
});

describe("home pieces", () => {
  it("status line by phase and session", () => {
    const s = (extra: Record<string, unknown>) => parseSnapshot({ ...CONNECTED, ...extra });
    expect(statusLineKeys("connected", s({ tun: false, system_proxy: false }))).toEqual(["core.status.coreOnly"]);
    expect(statusLineKeys("connected", s({ system_proxy: true, mode: "direct" }))).toEqual(["core.status.direct"]);
    expect(statusLineKeys("connected", s({ tun: true, connectivity: "reachable" }))).toEqual(["core.status.tunReady", "core.status.verified"]);
    expect(statusLineKeys("connected", s({ system_proxy: true }))).toEqual(["core.status.proxyReady", "core.status.unverified"]);
    expect(statusLineKeys("disconnected", s({}))).toEqual(["core.status.disconnected"]);
  });

  it("recent cards: recent names first, then profile order, only known names, up to the columns that fit", () => {
    expect([columnsFor(100), columnsFor(172), columnsFor(368), columnsFor(2000)]).toEqual([1, 1, 2, 5]);
    expect(recentCards(["gone", "b", "a"], ["a", "b", "c", "d"], 3)).toEqual(["b", "a", "c"]);
  });

  it.each([
    ["a tap toggles", false, 2, 100, 300, true],
    ["a long drag up opens", false, -70, 800, 300, true],
    ["a drag of 35 % of the sheet closes", true, 40, 800, 100, false],
    ["a short slow drag changes nothing", true, 30, 800, 300, true],
    ["a flick down closes", true, 20, 40, 300, false],
  ])("bottom sheet: %s", (_name, open, dy, ms, height, result) => {
    expect(gestureOutcome(open, dy, ms, height)).toBe(result);
  });
});
