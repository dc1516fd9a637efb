// Settings of the demo panel: command-line flags and environment variables. The deployment
// constants default to the values the web interface is built with when nothing is set, so a
// plain build and a plain demo panel speak to each other.
import { isIP } from "node:net";

export type BoardKind = "Xboard" | "ppanel";
export type PolicyMode = "enabled" | "disabled" | "absent";

export interface Settings {
  port: number;
  stateDir: string;
  board: BoardKind;
  policy: PolicyMode;
  captcha: boolean;
  // Whether the pop-up notices carry their pop-up marks (off: they are plain notices, so scripts
  // that click through the dashboard see no pop-up over it).
  noticePopups: boolean;
  startProxies: boolean;
  // More addresses of this machine (or of a test's network namespace) to listen on as well; the
  // certificate names them. The origin stays the loopback one.
  extraIps: string[];
  mapToken: string;
  seed: number;
  sboxLabel: string;
  permLabel: string;
  taps: number[];
  demoEmail: string;
  // Only from the environment, never printed.
  demoPassword: string | null;
}

const DEFAULT_MAP_TOKEN =
  "dm1.7ac4e3ab2b3f9e8f0d7c61a0e4b5d2c9f1a8e7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f05eed2a17";

export function seedOfToken(token: string, fallback: number): number {
  if (/^[a-z]{2}[0-9]\.(?:[0-9a-f]{2}){66,75}$/.test(token)) return parseInt(token.slice(-8), 16) >>> 0;
  if (/^[0-9a-f]{48}$/.test(token)) return fallback >>> 0;
  throw new Error("the map token is neither a plain nor a versioned deployment token");
}

function readExtraIps(text: string): string[] {
  const ips = text.split(",").map((s) => s.trim()).filter(Boolean);
  if (ips.some((ip) => isIP(ip) === 0)) throw new Error("--extra-ip takes IP addresses, separated by commas");
  return ips;
}

function flag(args: string[], name: string): string | undefined {
  const i = args.indexOf("--" + name);
  return i >= 0 ? args[i + 1] : undefined;
}

export function readSettings(args: string[], env: NodeJS.ProcessEnv): Settings {
  const mapToken = env.ORVALO_MAP_TOKEN?.trim() || DEFAULT_MAP_TOKEN;
  const labels = (env.ORVALO_CIPHER_LABELS ?? "orvalo-sbox-v1,orvalo-perm-v1").split(",").map((s) => s.trim());
  const taps = (env.ORVALO_CIPHER_TAPS ?? "31,21,1,0").split(",").map((s) => Number(s.trim()));
  const board = (flag(args, "board") ?? env.DEMO_PANEL_BOARD ?? "xboard").toLowerCase();
  const policy = flag(args, "policy") ?? env.DEMO_PANEL_POLICY ?? "enabled";
  if (labels.length !== 2 || taps.length !== 4 || taps.some((t) => !Number.isInteger(t) || t < 0 || t > 31)) {
    throw new Error("ORVALO_CIPHER_LABELS needs two labels and ORVALO_CIPHER_TAPS four bit positions");
  }
  if (board !== "xboard" && board !== "classic" && board !== "ppanel") throw new Error("--board is xboard or ppanel");
  if (policy !== "enabled" && policy !== "disabled" && policy !== "absent") throw new Error("--policy is enabled, disabled or absent");
  const port = Number(flag(args, "port") ?? env.DEMO_PANEL_PORT ?? 47443);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error("--port must be a port number");
  return {
    port,
    stateDir: flag(args, "state-dir") ?? env.DEMO_PANEL_STATE_DIR ?? ".demo-panel",
    board: board === "ppanel" ? "ppanel" : "Xboard",
    policy,
    captcha: (flag(args, "captcha") ?? env.DEMO_PANEL_CAPTCHA ?? "off") === "on",
    noticePopups: (flag(args, "popups") ?? env.DEMO_PANEL_POPUPS ?? "off") === "on",
    startProxies: !args.includes("--no-proxies"),
    extraIps: readExtraIps(flag(args, "extra-ip") ?? env.DEMO_PANEL_EXTRA_IP ?? ""),
    mapToken,
    seed: seedOfToken(mapToken, Number(env.ORVALO_CIPHER_SEED ?? 0x5eed2a17)),
    sboxLabel: labels[0]!,
    permLabel: labels[1]!,
    taps,
    demoEmail: env.ORVALO_DEMO_EMAIL?.trim() || "demo@orvalo.test",
    demoPassword: env.ORVALO_DEMO_PASSWORD ? env.ORVALO_DEMO_PASSWORD : null,
  };
}
