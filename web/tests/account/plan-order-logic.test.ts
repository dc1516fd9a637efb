import { describe, expect, it } from "vitest";
import { checkoutPath, choosePeriod, couponDiscount, defaultPeriod, matchesFilter, needsPlanList, orderPlan, orderTotal, parseContent, planConflict } from "../../app/dashboard/plan/plan-logic";
import { handlingFee, INVALID_CHECKOUT, normaliseCheckout, normalisePPanelCheckout } from "../../app/dashboard/order/order-logic";
import { adaptPlans } from "../../lib/api/ppanel-adapters";

const PLAN = { id: 1, month_price: null, quarter_price: 4000, year_price: 15000, onetime_price: null, reset_price: 500 };

describe("plan rules", () => {
  it("defaults to the first priced period, the traffic reset pack last", () => {
    expect(defaultPeriod(PLAN)).toBe("quarter_price");
    expect(defaultPeriod({ id: 2, reset_price: 100 })).toBe("reset_price");
    expect(defaultPeriod({ id: 3 })).toBeNull();
    expect(choosePeriod(PLAN, "year_price")).toBe("year_price");
    expect(choosePeriod(PLAN, "month_price")).toBe("quarter_price");
    expect(choosePeriod(PLAN, "bogus")).toBe("quarter_price");
  });

  it("prices PPanel quantities with the smallest discount that applies", () => {
    const [plan] = adaptPlans({
      list: [{ id: 9, name: "P", show: true, sell: true, unit_price: 1000, unit_time: "Month", discount: [{ quantity: 3, discount: 90 }, { quantity: 12, discount: 80 }] }],
    });
    expect([plan!.month_price, plan!.quarter_price, plan!.half_year_price]).toEqual([1000, 2700, 9600]);
  });

  it("filters recurring and one-time plans", () => {
    expect(matchesFilter(PLAN, "recurring")).toBe(true);
    expect(matchesFilter(PLAN, "onetime")).toBe(false);
    expect(matchesFilter({ onetime_price: 100 }, "onetime")).toBe(true);
  });

  it("applies fixed and percent coupons and never goes below zero", () => {
    expect(couponDiscount({ code: "A", type: 1, value: 300 }, 1000)).toBe(300);
    expect(couponDiscount({ code: "A", type: 2, value: 15 }, 999)).toBe(149);
    expect(orderTotal(200, { code: "A", type: 1, value: 300 })).toBe(0);
  });

  it("names an order's plan from the plan list when the order carries only the plan's id", () => {
    const plans = [{ id: 1, name: "Starter" }, { id: 2, name: "Pro" }];
    const cases: [Record<string, unknown>, boolean, unknown][] = [
      [{ plan_id: 2, plan: { id: 2, name: "Pro (own record)" } }, false, "Pro (own record)"],
      [{ plan_id: 2 }, true, "Pro"],
      [{ plan_id: "1", plan: null }, true, "Starter"],
      [{ plan_id: 2, plan: { name: " " } }, true, "Pro"],
      [{ plan_id: 9 }, true, undefined],
      [{ plan_id: null }, false, undefined],
    ];
    for (const [order, needed, name] of cases) {
      expect(needsPlanList(order), JSON.stringify(order)).toBe(needed);
      expect(orderPlan(order, plans).name, JSON.stringify(order)).toBe(name);
    }
  });

  it("reads plan content as a feature list or as HTML", () => {
    expect(parseContent('[{"feature":"A","support":true},{"feature":"B","support":false}]')).toEqual({
      kind: "features",
      features: [{ feature: "A", support: true }, { feature: "B", support: false }],
    });
    expect(parseContent("<p>x</p>").kind).toBe("html");
  });
});

describe("plan conflict", () => {
  const now = 1_800_000_000_000;
  const running = { plan_id: 2, expired_at: now / 1000 + 86400, plan: { id: 2, name: " Pro " } };
  it.each([
    ["another plan while one runs", running, 1, { currentPlanId: "2", currentName: "Pro" }],
    ["the same plan (renewal or reset pack)", running, 2, null],
    ["the same plan, id as text", { ...running, plan_id: "2" }, 2, null],
    ["a plan that never expires", { ...running, expired_at: null }, 1, { currentPlanId: "2", currentName: "Pro" }],
    ["an expiry of 0 (no expiry)", { ...running, expired_at: 0 }, 1, { currentPlanId: "2", currentName: "Pro" }],
    ["an expired plan", { ...running, expired_at: now / 1000 - 1 }, 1, null],
    ["no plan", { plan_id: null, expired_at: null }, 1, null],
    ["plan id 0", { plan_id: 0 }, 1, null],
    ["no subscription record", null, 1, null],
    ["a running plan without a name", { plan_id: 2, expired_at: null, plan: null }, 1, { currentPlanId: "2", currentName: "" }],
  ])("%s", (_, subscription, planId, expected) => {
    expect(planConflict(subscription as Record<string, unknown> | null, planId, now)).toEqual(expected);
  });
  it("opens a plan's checkout at its default period, with the PPanel quantity", () => {
    expect(checkoutPath({ id: 3, month_price: null, quarter_price: 900 })).toBe("/dashboard/plan/?id=3&cycle=quarter_price");
    expect(checkoutPath({ id: 4, month_price: 100, cycle_quantities: { month_price: 1 } })).toBe("/dashboard/plan/?id=4&cycle=month_price&quantity=1");
    expect(checkoutPath({ id: 5 })).toBeNull();
  });
});

describe("checkout answers", () => {
  it.each([
    [{ type: 1, data: "https://pay.test/x?y=1" }, { type: 1, url: "https://pay.test/x?y=1" }],
    [{ type: 1, data: { payment_url: "https://pay.test/p" } }, { type: 1, url: "https://pay.test/p" }],
    [{ data: { type: 0, data: { code_url: "weixin://wxpay/1" } } }, { type: 0, qr: "weixin://wxpay/1" }],
    [{ type: -1, data: true }, { type: 2 }],
    [{ type: 2, data: 1 }, { type: 2 }],
  ])("accepts %j", (answer, expected) => {
    expect(normaliseCheckout(answer)).toEqual(expected);
  });

  it.each([
    [{ type: 1, data: "http://pay.test/x" }],
    [{ type: 1, data: "https://user:pw@pay.test/x" }],
    [{ type: 1, data: "https://pay.test/a b" }],
    [{ type: 1, data: "https://pay.test\\x" }],
    [{ type: 2, data: false }],
    [{ type: 0, data: "javascript:alert(1)" }],
    [{ type: 0, data: "DATA:text/html,x" }],
    [{ type: 0, data: "a\u0007b" }],
    [{ type: 0, data: "x".repeat(2332) }],
    [{ type: 7, data: "https://pay.test/" }],
  ])("rejects %j", (answer) => {
    expect(() => normaliseCheckout(answer)).toThrow(INVALID_CHECKOUT);
  });

  it("reads the PPanel payment session", () => {
    expect(normalisePPanelCheckout({ payment: { type: "url", checkout_url: "https://p.test/" } })).toEqual({ type: 1, url: "https://p.test/" });
    expect(normalisePPanelCheckout({ payment: { type: "balance" } })).toEqual({ type: 2 });
    expect(() => normalisePPanelCheckout({ payment: { type: "url", checkout_url: "http://p.test/" } })).toThrow("PPanel did not return a usable payment session");
  });

  it("charges the chosen method's fee on a pending order and the recorded fee otherwise", () => {
    const method = { handling_fee_percent: 2.5, handling_fee_fixed: 10 };
    expect(handlingFee({ status: 0, total_amount: 1000 }, method)).toBe(35);
    expect(handlingFee({ status: 3, total_amount: 1000, handling_amount: 20 }, method)).toBe(20);
    expect(handlingFee({ status: 0, total_amount: 0 }, method)).toBe(0);
  });
});
