import { describe, expect, it } from "vitest";
import {
  adaptOrder,
  adaptPlan,
  adaptRegistrationConfig,
  adaptSubscription,
  adaptSubscriptionList,
  adaptTicketDetail,
  chooseSubscriptionEntry,
  subscriptionLink,
  toSeconds,
} from "../lib/api/ppanel-adapters";
import { unwrapPPanel } from "../lib/api/panel-request";

describe("PPanel plans", () => {
  it("prices periods from the unit price and the smallest applicable discount", () => {
    const plan = adaptPlan({
      id: 5,
      name: "Pro",
      unit_price: 1000,
      unit_time: "Month",
      discount: [
        { quantity: 12, discount: 80 },
        { quantity: 3, discount: 90 },
      ],
    })!;
    expect([plan.month_price, plan.quarter_price, plan.half_year_price]).toEqual([1000, 2700, 9600]);
    expect(plan.year_price).toBeNull();
    expect(plan.cycle_quantities).toEqual({ month_price: 1, quarter_price: 3, half_year_price: 12 });
  });

  it("keeps at most six quantities, ascending and without duplicates", () => {
    const plan = adaptPlan({
      unit_price: 10,
      discount: [9, 2, 2, 7, 5, 3, 4, 8].map((quantity) => ({ quantity, discount: 100 })),
    })!;
    expect(Object.values(plan.cycle_quantities!)).toEqual([1, 2, 3, 4, 5, 7]);
  });

  it("drops hidden or unsold plans and offers nothing without a unit price", () => {
    expect(adaptPlan({ show: false, unit_price: 1 })).toBeNull();
    expect(adaptPlan({ sell: false, unit_price: 1 })).toBeNull();
    const plan = adaptPlan({ id: 1, inventory: -1 })!;
    expect(plan.month_price).toBeNull();
    expect(plan.capacity_limit).toBeNull();
    expect(adaptPlan({ id: 1, unit_price: 1, inventory: 0 })!.capacity_limit).toBe(0);
  });
});

describe("PPanel orders", () => {
  it.each([
    [1, 0, false],
    [2, 1, false],
    [3, 2, false],
    [4, 2, true],
    [5, 3, false],
    [9, 2, false],
  ])("status %i becomes %i", (status, expected, failed) => {
    const order = adaptOrder({ order_no: "N1", status, amount: 500, coupon_discount: 20, type: 3 });
    expect(order.status).toBe(expected);
    expect(order.failed === true).toBe(failed);
    expect(order.trade_no).toBe("N1");
    expect(order.total_amount).toBe(500);
    expect(order.discount_amount).toBe(20);
    expect(order.type).toBe(4);
  });

  it("reads times in seconds or milliseconds", () => {
    expect(toSeconds(1_700_000_000)).toBe(1_700_000_000);
    expect(toSeconds(1_700_000_000_123)).toBe(1_700_000_000);
    expect(toSeconds(99_999_999_999)).toBe(99_999_999_999);
    expect(toSeconds("x")).toBeNull();
  });
});

describe("PPanel subscriptions", () => {
  const site = { subscribe: { subscribe_domain: "sub.example.test/", subscribe_path: "api/sub" } };

  it("chooses the stored entry, else the first active one, else the first", () => {
    const entries = adaptSubscriptionList({ list: [{ id: 1, status: 0 }, { id: 2, status: 1 }, { id: 3, status: 1 }] });
    expect(chooseSubscriptionEntry(entries, "3")!.id).toBe("3");
    expect(chooseSubscriptionEntry(entries, "9")!.id).toBe("2");
    expect(chooseSubscriptionEntry(adaptSubscriptionList({ list: [{ id: 4, status: 0 }] }), null)!.id).toBe("4");
    expect(entries[0]!.name).toBe("Subscription 1");
  });

  it("builds the classic record and the configuration link", () => {
    const [entry] = adaptSubscriptionList({
      list: [{ id: 8, subscribe_id: 2, token: "a b", expire_time: 1_800_000_000_000, upload: 5, download: 6, traffic: 100, reset_time: 1_700_000_000, subscribe: { name: "Pro", device_limit: 3 } }],
    });
    const record = adaptSubscription(entry!, site, "https://page.test");
    expect(record).toMatchObject({ plan_id: 2, token: "a b", expired_at: 1_800_000_000, u: 5, d: 6, transfer_enable: 100, next_reset_at: 1_700_000_000, reset_day: null, device_limit: 3 });
    expect(record.subscribe_url).toBe("https://sub.example.test/api/sub?token=a%20b");
  });

  it.each([
    [{ subscribe: { subscribe_path: "/s" } }, "tok", "https://page.test/s?token=tok"],
    [{ subscribe: { subscribe_domain: "http://x.test", subscribe_path: "/s" } }, "tok", "http://x.test/s?token=tok"],
    [{ subscribe: { subscribe_domain: "x.test" } }, "tok", ""],
    [null, "tok", ""],
    [{ subscribe: { subscribe_path: "/s" } }, null, ""],
  ])("link from %j", (config, token, expected) => {
    expect(subscriptionLink(config, token, "https://page.test")).toBe(expected);
  });
});

describe("other PPanel records", () => {
  it("derives the registration configuration", () => {
    expect(
      adaptRegistrationConfig({ verify_code: { email: true }, invite: { force: true }, auth: { mobile: { enable: true, enable_whitelist: true, whitelist: ["86"] } } }),
    ).toMatchObject({ is_email_verify: 1, is_invite_force: 1, phone_enable: true, phone_whitelist: ["86"], email_whitelist_suffix: [] });
    expect(adaptRegistrationConfig({ auth: { mobile: { enable: "yes", whitelist: ["86"] } } })).toMatchObject({ phone_enable: false, phone_whitelist: [] });
  });

  it("maps ticket conversations", () => {
    const t = adaptTicketDetail({ id: 3, title: "Help", follow: [{ id: 1, from: "user", content: "hi" }, { id: 2, from: "admin", content: "yo" }] });
    expect(t.subject).toBe("Help");
    expect(t.message.map((m) => [m.is_me, m.message])).toEqual([[true, "hi"], [false, "yo"]]);
  });

  it.each([
    [{ code: 200, data: 1 }, null],
    [{ code: 0, data: 1, msg: "ok" }, null],
    [{ code: 500, msg: "boom" }, "boom"],
    [{ code: 401 }, "PPanel request failed (401)"],
  ])("checks the answer envelope %j", (answer, error) => {
    if (error) expect(() => unwrapPPanel(answer)).toThrow(error);
    else expect(unwrapPPanel(answer).data).toBe(1);
  });
});
