// Test support: a scripted stand-in for the native session behind the fake native side, so the
// connection screens can be driven in Chromium without a proxy core. It answers the `core_action`
// operations the screens use and queues `core-state` and `core-latency` events, which the page
// collects through the `__test_events` command (see `EVENT_PUMP`).
import type { ExtraCommands } from "./fake-native";

export const NODES = [
  { name: "🇭🇰 Hong Kong 01", kind: "ss" },
  { name: "JP Tokyo 02", kind: "vmess" },
  { name: "SG Singapore", kind: "trojan" },
  { name: "US Los Angeles", kind: "hysteria2" },
  { name: "DE Frankfurt", kind: "vless" },
  { name: "Auto 50GB", kind: "tuic" },
];

// Runs in the page before its scripts: wraps the bridge the fake native side installs so that
// `listen` delivers the events the scripted core queued.
export const EVENT_PUMP = `(() => {
  const handlers = new Map();
  let wrapped;
  Object.defineProperty(window, "__ORVALO__", {
    configurable: true,
    get() { return wrapped; },
    set(inner) {
      wrapped = {
        native: true,
        invoke: (command, args) => inner.invoke(command, args),
        listen: (event, handler) => {
          if (!handlers.has(event)) handlers.set(event, new Set());
          handlers.get(event).add(handler);
          return Promise.resolve(() => handlers.get(event).delete(handler));
        },
      };
      const pump = () => inner.invoke("__test_events", {}).then((events) => {
        for (const e of events) (handlers.get(e.event) || new Set()).forEach((h) => h({ payload: e.payload }));
      }).catch(() => {}).finally(() => setTimeout(pump, 150));
      setTimeout(pump, 150);
    },
  });
})();`;

export interface ScriptedCore {
  commands: ExtraCommands;
  ops: { op: string; args: any }[];
  state: { phase: string; session: number; selected: string; mode: string; connections: any[] };
}

export function scriptedCore(): ScriptedCore {
  const ops: ScriptedCore["ops"] = [];
  const events: { event: string; payload: unknown }[] = [];
  const state = { phase: "disconnected", session: 0, selected: "", group: "", mode: "rule", profile: null as any, allowLan: false, tick: 0, connections: [] as any[] };

  const snapshot = () => {
    const connected = state.phase === "connected";
    return {
      phase: state.phase,
      profile: state.profile,
      selected: state.selected,
      group: state.group,
      mode: state.mode,
      upload: connected ? 40_000 + ((state.tick * 37_000) % 200_000) : 0,
      download: connected ? 300_000 + ((state.tick * 91_000) % 900_000) : 0,
      tun: false,
      system_proxy: connected,
      error: null,
      updated_at: Date.now(),
      connectivity: connected ? "reachable" : "unchecked",
      stats: connected
        ? {
            session_id: "session-" + state.session, traffic_available: true, active_connections: state.connections.length, core_running: true,
            app_memory: 84 * 1024 * 1024, core_memory: 41 * 1024 * 1024, uptime: 3725 + state.tick, peak_up: 420_000, peak_down: 2_400_000,
            upload_total: 12 * 1024 * 1024, download_total: 310 * 1024 * 1024, recent_requests: 128, dns_queries: 64, lan_ip: "192.168.1.20",
            allow_lan: state.allowLan, proxy_port: 7890,
          }
        : null,
    };
  };

  const connectionsOf = () =>
    Array.from({ length: 45 }, (_, i) => ({
      id: "conn-" + i, host: i === 3 ? "" : "host" + i + ".example.test", destination: i === 3 ? "" : "198.51.100." + i, port: String(i % 2 ? 443 : 80),
      network: i % 5 === 0 ? "udp" : "tcp", process: i % 3 ? "firefox" : "", kind: "HTTP", chains: i === 3 ? [] : ["Proxy", state.selected],
      rule: "Match", rule_payload: i % 4 ? "" : "example.test", upload: i * 1500, download: i * 42_000, source: "127.0.0.1:" + (50000 + i),
      start: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
    }));

  const handle = (op: string, f: (args: any) => unknown) => [
    "core_action:" + op,
    (args: any) => {
      ops.push({ op, args });
      return f(args ?? {});
    },
  ];

  const commands: ExtraCommands = Object.fromEntries([
    handle("status", () => snapshot()),
    handle("clear", () => {
      Object.assign(state, { phase: "disconnected", profile: null, selected: "", group: "" });
      return snapshot();
    }),
    handle("prepare", (a) => {
      if (state.phase === "connected") throw "请先断开连接";
      if (typeof a.url !== "string" || !/^[0-9a-f]{64}$/.test(a.owner)) throw "订阅地址无效";
      state.profile = { nodes: NODES, groups: [{ name: "Proxy", members: NODES.map((n) => n.name) }, { name: "Streaming", members: [NODES[1]!.name, NODES[3]!.name] }] };
      state.phase = "ready";
      if (!state.selected) Object.assign(state, { group: "Proxy", selected: NODES[0]!.name });
      return snapshot();
    }),
    handle("network", () => {
      state.session++;
      state.phase = "connected";
      state.connections = connectionsOf();
      events.push({ event: "core-state", payload: snapshot() });
      return snapshot();
    }),
    handle("stop", () => {
      state.phase = "ready";
      state.connections = [];
      return snapshot();
    }),
    handle("mode", (a) => {
      state.mode = a.mode;
      return snapshot();
    }),
    handle("select", (a) => {
      if (!NODES.some((n) => n.name === a.node)) throw "节点不存在";
      Object.assign(state, { group: a.group, selected: a.node });
      return snapshot();
    }),
    handle("set-lan", (a) => {
      state.allowLan = a.enabled === "true";
      return snapshot();
    }),
    handle("local-network", () => ({ lan_ip: "192.168.1.20", allow_lan: state.allowLan })),
    handle("connections", () => ({ items: state.connections, total: state.connections.length, truncated: false })),
    handle("close-connection", (a) => {
      state.connections = a.id === "all" ? [] : state.connections.filter((c) => c.id !== a.id);
      return { closed: true };
    }),
    handle("latency-batch", async (a) => {
      for (const [i, node] of (a.nodes as string[]).entries()) {
        events.push({ event: "core-latency", payload: { id: "someone-else", node, delay: 1 } });
        events.push({ event: "core-latency", payload: { id: a.id, node, delay: node.startsWith("US") ? null : 80 + i * 130 } });
      }
      await new Promise((r) => setTimeout(r, 600));
      return { cancelled: false };
    }),
    handle("cancel-latency", () => ({ cancelled: true })),
    handle("diagnose", () => {
      if (state.phase !== "connected") throw "ORVALO:connectFirst";
      return {
        ip: "203.0.113.45", organization: "Example Transit", network_type: null, quality: null,
        services: [
          { name: "Google", status: "reachable", latency: 142 }, { name: "GitHub", status: "reachable", latency: 188 },
          { name: "YouTube", status: "restricted", latency: 230 }, { name: "OpenAI", status: "failed", latency: null },
        ],
      };
    }),
  ]);
  commands["__test_events"] = () => {
    if (state.phase === "connected") {
      state.tick++;
      if (state.tick % 4 === 0) events.push({ event: "core-state", payload: snapshot() });
    }
    return events.splice(0);
  };
  return { commands, ops, state };
}
