import { describe, expect, it } from "vitest";
import { sanitizeHtml } from "../lib/safe-html";
import { toNotice, unreadCount } from "../lib/notices/notices-store";
import { parseSnapshot, INITIAL_SNAPSHOT } from "../lib/core/snapshot";
import { trafficOf } from "../lib/core/core-store";

describe("panel HTML", () => {
  it.each([
    ['<p>Hi<script>alert(1)</script></p>', "<p>Hi</p>"],
    ['<img src="x" onerror="alert(1)">', "<img>"],
    ['<a href="javascript:alert(1)">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['<a href="https://ok.test/">x</a>', '<a href="https://ok.test/" target="_blank" rel="noopener noreferrer">x</a>'],
    ['<iframe src="https://x.test"></iframe><b style="color:red">b</b>', "<b>b</b>"],
  ])("sanitises %j", (input, expected) => {
    expect(sanitizeHtml(input)).toBe(expected);
  });
});

describe("notices", () => {
  it("reads popups from the flag or the 弹窗 tag and counts unread ones", () => {
    const a = toNotice({ id: 1, title: "A", created_at: 1_700_000_000_000, tags: [" 弹窗 "] })!;
    const b = toNotice({ id: 2, title: "B", created_at: 1_700_000_000, popup: false })!;
    expect(a).toMatchObject({ id: "1", popup: true, createdAt: 1_700_000_000 });
    expect(b.popup).toBe(false);
    expect(toNotice({ title: "no id" })).toBeNull();
    expect(unreadCount([a, b], ["1"])).toBe(1);
  });
});

describe("snapshot payloads", () => {
  it("replaces malformed fields with the initial values", () => {
    expect(parseSnapshot(null)).toEqual(INITIAL_SNAPSHOT);
    const s = parseSnapshot({ phase: "connected", mode: 3, tun: "true", profile: { nodes: [{ name: "a", kind: "ss" }, { kind: "x" }, 5], groups: [{ name: "g", members: ["a", 1] }] } });
    expect(s.phase).toBe("connected");
    expect(s.mode).toBe("rule");
    expect(s.tun).toBe(false);
    expect(s.profile).toEqual({ nodes: [{ name: "a", kind: "ss" }], groups: [{ name: "g", members: ["a"] }] });
  });

  it.each([
    [{ plan_id: 1, u: 30, d: 20, transfer_enable: 100 }, { remaining: 50, usedPercent: 50 }],
    [{ plan_id: 1, u: 300, d: 20, transfer_enable: 100 }, { remaining: 0, usedPercent: 100 }],
    [{ plan_id: 1, u: -1, d: 0, transfer_enable: 100 }, { remaining: null, usedPercent: null }],
    [{ plan_id: 1, u: 1, d: 0, transfer_enable: 0 }, { remaining: null, usedPercent: null }],
  ])("traffic figures of %j", (subscription, expected) => {
    expect(trafficOf(subscription)).toMatchObject(expected);
  });

  it("has no traffic record without a plan", () => {
    expect(trafficOf({ u: 1 })).toBeNull();
  });
});
