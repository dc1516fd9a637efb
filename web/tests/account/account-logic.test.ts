import { describe, expect, it } from "vitest";
import { checkPasswordForm, maskEmail, timeLeft } from "../../app/dashboard/profile/profile-logic";
import { matchesQuery, mergeOrders, rowText, walkPanelPages } from "../../app/dashboard/profile/orders/history-logic";
import { deducted, multiplierOf } from "../../app/dashboard/usage/usage-logic";
import { columnsFor, filterTickets, pageSize, pendingCount, replyRefused } from "../../app/dashboard/tickets/tickets-logic";
import { claimText, nextReloadMs } from "../../app/dashboard/more/CheckinCard";

const GIB = 1024 ** 3;

describe("profile", () => {
  it.each([
    ["demo@orvalo.test", "d···@orvalo.test"],
    ["a@b.c", "···@b.c"],
    ["no-at-sign", "···"],
    ["@first.test", "···"],
    ["last@", "···"],
  ])("masks %s as %s", (email, masked) => {
    expect(maskEmail(email)).toBe(masked);
  });

  it("counts the time left in whole minutes, rounded up", () => {
    expect(timeLeft(1000, 2000)).toEqual({ kind: "expired" });
    expect(timeLeft(60_001, 0)).toEqual({ kind: "hours", hours: 0, minutes: 2 });
    expect(timeLeft((2 * 1440 + 3 * 60) * 60_000, 0)).toEqual({ kind: "days", days: 2, hours: 3 });
  });

  it("checks the password form in order before any request", () => {
    expect(checkPasswordForm({ first: "", password: "abcdef", confirm: "abcdef" })).toBe("fillAll");
    expect(checkPasswordForm({ first: "old", password: "abcde", confirm: "abcde" })).toBe("tooShort");
    expect(checkPasswordForm({ first: "old", password: "abcdef", confirm: "abcdeg" })).toBe("mismatch");
    expect(checkPasswordForm({ first: "old", password: "abcdef", confirm: "abcdef" })).toBeNull();
  });
});

describe("order history", () => {
  const link = (trade: string) => ({ verification: "owner_and_scope", trade_no: trade });

  it("hides a panel order linked by exactly one store order, and nothing when two link it", () => {
    const panel = [{ trade_no: "T1", created_at: 100 }, { trade_no: "T2", created_at: 200 }];
    const one = mergeOrders(panel, [{ id: "c1", created_at_ms: 150_000, native_order_link: link("T1") }]);
    expect(one.map((r) => r.id)).toEqual(["T2", "c1"]);
    const two = mergeOrders(panel, [
      { id: "c1", created_at_ms: 1, native_order_link: link("T1") },
      { id: "c2", created_at_ms: 2, native_order_link: link("T1") },
    ]);
    expect(two.map((r) => r.id)).toEqual(["T2", "T1", "c2", "c1"]);
    // A link with an extra key is no link.
    const extra = mergeOrders(panel, [{ id: "c1", created_at_ms: 1, native_order_link: { ...link("T1"), x: 1 } }]);
    expect(extra.map((r) => r.id)).toContain("T1");
  });

  it("sorts newest first, then store before panel at the same time", () => {
    const rows = mergeOrders([{ trade_no: "P", created_at: 10 }], [{ id: "C", created_at_ms: 10_000 }]);
    expect(rows.map((r) => r.source)).toEqual(["commerce", "panel"]);
  });

  it("finds an order by a date written with 年 separators", () => {
    const created = new Date(2026, 2, 5, 9, 8, 7).getTime();
    const [row] = mergeOrders([{ trade_no: "T9", created_at: created / 1000 }], []);
    const text = rowText(row!, ["Starter", "Pending"], 1500, "en-US");
    expect(matchesQuery(text, "2026年3月5日")).toBe(true);
    expect(matchesQuery(text, "20260305 starter")).toBe(true);
    expect(matchesQuery(text, "2026年3月6日")).toBe(false);
    expect(matchesQuery(text, "15.00")).toBe(true);
  });

  it("walks PPanel pages until the total and checks page 1 again", async () => {
    const orders = Array.from({ length: 150 }, (_, i) => ({ trade_no: "T" + i }));
    const pages = (n: number) => Promise.resolve({ list: orders.slice((n - 1) * 100, n * 100), total: 150 });
    const walked = await walkPanelPages(pages);
    expect(walked.list.length).toBe(150);
    expect(walked.complete).toBe(true);
    const stuck = await walkPanelPages((n) => Promise.resolve({ list: orders.slice(0, 100), total: n === 1 ? 150 : 150 }));
    expect(stuck.complete).toBe(false);
    const failing = await walkPanelPages((n) => (n === 1 ? pages(1) : Promise.reject(new Error("x"))));
    expect(failing).toMatchObject({ complete: false, failed: true });
  });
});

describe("usage", () => {
  it("deducts (up + down) × multiplier, an empty or bad multiplier counting as 1", () => {
    expect(deducted({ u: GIB, d: GIB, server_rate: 1.5 })).toBe(3 * GIB);
    expect(deducted({ u: GIB, d: GIB, server_rate: "" })).toBe(2 * GIB);
    expect(deducted({ u: -5, d: "x", server_rate: "2" })).toBe(0);
    expect([multiplierOf(null), multiplierOf("-1"), multiplierOf("abc"), multiplierOf("0.5")]).toEqual([1, 1, 1, 0.5]);
  });
});

describe("tickets", () => {
  const tickets = [
    { id: 1, subject: "Tokyo node down", level: 2, status: 0, reply_status: 1 },
    { id: 2, subject: "Invoice", level: 0, status: 0, reply_status: 0 },
    { id: 3, subject: "tokyo speed", level: 0, status: 1, reply_status: 1 },
  ];
  it("counts open tickets awaiting the user and filters by subject and level", () => {
    expect(pendingCount(tickets)).toBe(1);
    expect(filterTickets(tickets, "TOKYO", null).map((t) => t.id)).toEqual([1, 3]);
    expect(filterTickets(tickets, "tokyo", 0).map((t) => t.id)).toEqual([3]);
  });
  it("pages by the grid's columns", () => {
    expect([columnsFor(1280), columnsFor(768), columnsFor(500)]).toEqual([3, 2, 1]);
    expect([pageSize(3), pageSize(2), pageSize(1)]).toEqual([9, 10, 9]);
  });
  it("counts a reply answered with a message as refused", () => {
    expect(replyRefused({ message: "工单已关闭" })).toBe(true);
    expect(replyRefused({ data: true })).toBe(false);
    expect(replyRefused({ message: "" })).toBe(false);
  });
});

describe("check-in", () => {
  const t = (key: string, values?: Record<string, unknown>) => key + (values ? JSON.stringify(values) : "");
  it("names each claim state", () => {
    expect(claimText({ status: "recorded" }, t)).toBe("account.more.checkedIn");
    expect(claimText({ status: "needs_review" }, t)).toBe("account.more.review");
    expect(claimText(null, t)).toBeNull();
  });
  it("reloads every 8 s while pending, else 1 s after a near next eligible time", () => {
    expect(nextReloadMs({ claim: { status: "pending" } }, 0)).toBe(8000);
    expect(nextReloadMs({ claim: null, next_eligible_at: 5000 }, 0)).toBe(6000);
    expect(nextReloadMs({ claim: null, next_eligible_at: 49 * 3600 * 1000 }, 0)).toBeNull();
  });
});

import { clampMonth, counters, isFutureDay, monthBounds, monthGrid, shiftMonth } from "../../app/dashboard/more/checkins/checkin-calendar";

describe("check-in calendar", () => {
  it("lays out a month in weeks that start on Monday", () => {
    // 1 January 2026 is a Thursday.
    const weeks = monthGrid("2026-01");
    expect(weeks[0]).toEqual([null, null, null, 1, 2, 3, 4]);
    expect(weeks.at(-1)!.filter((d) => d !== null).at(-1)).toBe(31);
    expect(shiftMonth("2026-01", -1)).toBe("2025-12");
  });
  it.each([
    ["a reported first month", { first_month: "2025-11" }, "2026-01-15", { first: "2025-11", last: "2026-01" }],
    ["no first month: only the current one", {}, "2026-01-15", { first: "2026-01", last: "2026-01" }],
    ["a malformed first month", { first_month: "2025-13" }, "2026-01-15", { first: "2026-01", last: "2026-01" }],
    ["a first month after the business day", { first_month: "2026-03" }, "2026-01-15", { first: "2026-01", last: "2026-01" }],
    ["no business day", { first_month: "2025-11" }, "soon", null],
  ])("bounds the calendar: %s", (_, answer, day, expected) => {
    expect(monthBounds(answer, day)).toEqual(expected);
  });
  it("never leaves the allowed months and greys out days after the business day", () => {
    const bounds = { first: "2025-11", last: "2026-01" };
    expect([clampMonth("2025-10", bounds), clampMonth("2025-12", bounds), clampMonth("2026-02", bounds)]).toEqual(["2025-11", "2025-12", "2026-01"]);
    expect(clampMonth(shiftMonth("2025-11", -1), bounds)).toBe("2025-11");
    expect([isFutureDay("2026-01", 15, "2026-01-15"), isFutureDay("2026-01", 16, "2026-01-15"), isFutureDay("2025-12", 31, "2026-01-15")]).toEqual([false, true, false]);
  });
  it("counts distinct days and delivered bytes", () => {
    expect(counters([{ business_day: "2026-01-02", granted_bytes: 5 }, { business_day: "2026-01-02", granted_bytes: 0 }, { business_day: "2026-01-03" }])).toEqual({ days: 2, delivered: 5 });
  });
});
