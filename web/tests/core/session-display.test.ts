// Display rules of the session screens: regions of node names, the reset countdown, masked exit
// addresses, byte figures, and the connection list's filters and pages.
import { describe, expect, it } from "vitest";
import { filterAndSort, pageOf, parseConnectionList } from "../../lib/core/connections-view";
import { formatBytes, formatUptime, latencyTone, maskIp, protocolName, resetCountdown } from "../../lib/core/format";
import { regionOf } from "../../lib/core/regions";

describe("node regions", () => {
  it.each([
    ["HK 01", "hk"],
    ["🇭🇰 香港 IPLC", "hk"],
    ["Hong_Kong-02", "hk"],
    ["USA Los Angeles", "us"],
    ["UK London", "gb"],
    ["ＪＰ　Ｔｏｋｙｏ", "jp"],
    ["东京 100GB", "jp"],
    ["Seoul", "kr"],
    ["俄罗斯 莫斯科", "ru"],
    ["Mumbai", "in"],
    ["Amsterdam", "nl"],
    ["[tw]-hinet", "tw"],
    ["Frankfurt 1.5TB", "de"],
  ])("%s lies in %s", (name, region) => {
    expect(regionOf(name)).toBe(region);
  });

  it.each(["Hike", "Direct", "50GB left", "Premium", "Auto select"])("%s has no region", (name) => {
    expect(regionOf(name)).toBeNull();
  });

  it("a stand-alone code wins over a later place name", () => {
    expect(regionOf("SG via Tokyo")).toBe("sg");
  });
});

describe("traffic reset countdown", () => {
  const now = Date.UTC(2026, 0, 1, 0, 0, 0);
  const at = (minutes: number) => now / 1000 + minutes * 60;

  it.each([
    ["days and hours from a day on", { next_reset_at: at(1440 * 2 + 90), reset_day: null, expired_at: null }, { kind: "days", days: 2, hours: 1 }],
    ["hours and minutes, rounded up", { next_reset_at: at(61) - 30, reset_day: null, expired_at: null }, { kind: "hours", hours: 1, minutes: 1 }],
    ["nothing when the reset is after the expiry", { next_reset_at: at(120), reset_day: null, expired_at: at(60) }, null],
    ["nothing once expired", { next_reset_at: null, reset_day: 3, expired_at: at(-1) }, null],
    ["nothing for a reset in the past", { next_reset_at: at(-5), reset_day: 3, expired_at: null }, null],
    ["a day count from reset_day", { next_reset_at: 0, reset_day: 12, expired_at: null }, { kind: "dayCount", days: 12 }],
    ["today for reset_day 0", { next_reset_at: null, reset_day: 0, expired_at: null }, { kind: "today" }],
    ["nothing for a fractional reset_day", { next_reset_at: null, reset_day: 1.5, expired_at: null }, null],
  ])("%s", (_name, traffic, expected) => {
    expect(resetCountdown(traffic, now)).toEqual(expected);
  });
});

describe("figures", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [3 * 1024 ** 5, "3072.0 TB"],
    [NaN, "–"],
    [undefined, "–"],
  ])("%s bytes read %s", (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });

  it.each([
    ["203.0.113.45", "203.···.45"],
    ["2001:db8:85a3::8a2e:370:7334", "2001:···:7334"],
    ["::1", "::···:1"],
    ["fe80::", "fe80:···::"],
    ["example.test", "···"],
  ])("exit address %s is masked as %s", (ip, masked) => {
    expect(maskIp(ip)).toBe(masked);
  });

  it("uptime does not wrap hours; protocols and latency tones", () => {
    expect(formatUptime(90061)).toBe("25:01:01");
    expect([protocolName("HY2"), protocolName("ss"), protocolName("naive")]).toEqual(["Hysteria2", "Shadowsocks", "naive"]);
    expect([latencyTone(199), latencyTone(200), latencyTone(349), latencyTone(350), latencyTone("timeout")]).toEqual([
      "good", "fair", "fair", "poor", "poor",
    ]);
  });
});

describe("connection list", () => {
  const item = (id: number, extra: Record<string, unknown> = {}) => ({
    id: "c" + id, host: "h" + id + ".test", network: id % 2 ? "udp" : "tcp", chains: ["Proxy", "HK 01"], rule: "Match",
    upload: id, download: 100 - id, start: "2026-01-01T00:00:" + String(id).padStart(2, "0") + "Z", ...extra,
  });

  it("filters by network and by text in every field, case-insensitively, and sorts", () => {
    const list = parseConnectionList({ items: [item(1), item(2, { process: "Firefox" }), item(3, { chains: ["JP 01"] }), { bogus: true }], total: 3 });
    expect(list.items).toHaveLength(3);
    expect(filterAndSort(list.items, "", "udp", "download").map((i) => i.id)).toEqual(["c1", "c3"]);
    expect(filterAndSort(list.items, "FIREfox", "all", "download").map((i) => i.id)).toEqual(["c2"]);
    expect(filterAndSort(list.items, "jp", "all", "download").map((i) => i.id)).toEqual(["c3"]);
    expect(filterAndSort(list.items, "", "all", "upload").map((i) => i.id)).toEqual(["c3", "c2", "c1"]);
    expect(filterAndSort(list.items, "", "all", "start").map((i) => i.id)).toEqual(["c3", "c2", "c1"]);
  });

  it("81 connections make three pages, the third with one row, and the page is clamped", () => {
    const items = Array.from({ length: 81 }, (_, i) => i);
    expect(pageOf(items, 3)).toMatchObject({ pages: 3, page: 3, start: 81, end: 81 });
    expect(pageOf(items, 3).rows).toEqual([80]);
    expect(pageOf(items, 9).page).toBe(3);
    expect(pageOf([], 2)).toMatchObject({ pages: 1, page: 1, start: 0, end: 0 });
  });
});
