// Display rules of the session screens: byte figures, protocol names, masked exit addresses,
// uptime, the traffic-reset countdown and latency colours. Pure functions, no copy: callers put the
// parts into the current language's texts.

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "–";
  let n = Math.max(0, value);
  let unit = 0;
  while (n >= 1024 && unit < UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  return (unit === 0 ? String(Math.round(n)) : n.toFixed(1)) + " " + UNITS[unit];
}

export function formatRate(value: unknown): string {
  const text = formatBytes(value);
  return text === "–" ? text : text + "/s";
}

const PROTOCOLS: Record<string, string> = {
  vless: "VLESS", vmess: "VMess", ss: "Shadowsocks", shadowsocks: "Shadowsocks", ssr: "ShadowsocksR",
  shadowsocksr: "ShadowsocksR", trojan: "Trojan", hysteria: "Hysteria", hysteria2: "Hysteria2", hy2: "Hysteria2",
  tuic: "TUIC", wireguard: "WireGuard", socks5: "SOCKS5", socks: "SOCKS", http: "HTTP", https: "HTTPS",
  anytls: "AnyTLS", mieru: "Mieru",
};

export function protocolName(kind: string): string {
  return PROTOCOLS[kind.toLowerCase()] ?? kind;
}

const DOTS = "···";

export function maskIp(ip: string): string {
  const text = ip.trim();
  const v4 = text.split(".");
  if (v4.length === 4 && v4.every((p) => /^\d{1,3}$/.test(p))) return v4[0] + "." + DOTS + "." + v4[3];
  if (text.includes(":") && /^[0-9a-f:.]+$/i.test(text)) {
    const groups = text.split(":");
    const first = text.startsWith("::") ? "" : groups[0]!;
    const last = text.endsWith("::") ? "" : groups[groups.length - 1]!;
    return (text.startsWith("::") ? "::" : first + ":") + DOTS + (text.endsWith("::") ? "::" : ":" + last);
  }
  return DOTS;
}

export function formatUptime(seconds: unknown): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "–";
  const s = Math.floor(seconds);
  const two = (n: number) => String(n).padStart(2, "0");
  return two(Math.floor(s / 3600)) + ":" + two(Math.floor((s % 3600) / 60)) + ":" + two(s % 60);
}

export type Countdown =
  | { kind: "days"; days: number; hours: number }
  | { kind: "hours"; hours: number; minutes: number }
  | { kind: "today" }
  | { kind: "dayCount"; days: number };

// The traffic reset countdown at `nowMs`: from `next_reset_at` (seconds) when it is a positive
// number, else from `reset_day`; nothing once the subscription has expired.
export function resetCountdown(
  traffic: { next_reset_at: unknown; reset_day: unknown; expired_at: unknown } | null,
  nowMs: number,
): Countdown | null {
  if (!traffic) return null;
  const expiry = typeof traffic.expired_at === "number" && traffic.expired_at > 0 ? traffic.expired_at : null;
  if (expiry !== null && expiry * 1000 <= nowMs) return null;
  const next = traffic.next_reset_at;
  if (typeof next === "number" && Number.isFinite(next) && next > 0) {
    if ((expiry !== null && next >= expiry) || next * 1000 < nowMs) return null;
    const minutes = Math.ceil((next * 1000 - nowMs) / 60_000);
    if (minutes >= 1440) return { kind: "days", days: Math.floor(minutes / 1440), hours: Math.floor((minutes % 1440) / 60) };
    return { kind: "hours", hours: Math.floor(minutes / 60), minutes: minutes % 60 };
  }
  const day = traffic.reset_day;
  if (typeof day === "number" && Number.isInteger(day) && day >= 0) return day === 0 ? { kind: "today" } : { kind: "dayCount", days: day };
  return null;
}

export function latencyTone(latency: number | "timeout" | undefined): "good" | "fair" | "poor" | "none" {
  if (latency === undefined) return "none";
  if (latency === "timeout" || latency >= 350) return "poor";
  return latency < 200 ? "good" : "fair";
}

export function usedTone(percent: number, threshold: number): "full" | "warn" | "ok" {
  if (percent >= 100) return "full";
  return percent >= threshold ? "warn" : "ok";
}
