// Plan and price rules of the plan screens, apart from their look: the period order, the default
// period, the labels of PPanel quantities, and coupon arithmetic. Amounts are integers in the
// currency's minor unit (shown by lib/money).

export type Rec = Record<string, unknown>;

export const RECURRING = ["month_price", "quarter_price", "half_year_price", "year_price", "two_year_price", "three_year_price"] as const;
export const PERIODS = [...RECURRING, "onetime_price", "reset_price"] as const;
export type Period = (typeof PERIODS)[number];

export function isPeriod(value: unknown): value is Period {
  return typeof value === "string" && (PERIODS as readonly string[]).includes(value);
}

export function priceOf(plan: Rec, period: string): number | null {
  const value = plan[period];
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function pricedPeriods(plan: Rec): Period[] {
  return PERIODS.filter((p) => priceOf(plan, p) !== null);
}

// The first priced period in the fixed order; the traffic reset pack comes last.
export function defaultPeriod(plan: Rec): Period | null {
  return pricedPeriods(plan)[0] ?? null;
}

export function choosePeriod(plan: Rec, asked: string | null): Period | null {
  if (asked && isPeriod(asked) && priceOf(plan, asked) !== null) return asked;
  return defaultPeriod(plan);
}

export type PlanFilter = "all" | "recurring" | "onetime";

export function matchesFilter(plan: Rec, filter: PlanFilter): boolean {
  if (filter === "recurring") return RECURRING.some((p) => priceOf(plan, p) !== null);
  if (filter === "onetime") return priceOf(plan, "onetime_price") !== null;
  return true;
}

export interface Coupon {
  code: string;
  type: number;
  value: number;
}

export function couponDiscount(coupon: Coupon | null, price: number): number {
  if (!coupon) return 0;
  if (coupon.type === 1) return coupon.value;
  if (coupon.type === 2) return Math.floor((price * coupon.value) / 100);
  return 0;
}

export function orderTotal(price: number, coupon: Coupon | null): number {
  return Math.max(0, price - couponDiscount(coupon, price));
}

export function parseCoupon(code: string, answer: Rec): Coupon | null {
  const type = Number(answer.type);
  const value = Number(answer.value);
  if ((type !== 1 && type !== 2) || !Number.isFinite(value)) return null;
  return { code, type, value };
}

// A PPanel period reads as its quantity with the plan's time unit.
const UNITS: Record<string, string> = { month: "month", year: "year", day: "day", hour: "hour", minute: "minute" };

export function ppanelPeriodLabel(quantity: number, unit: string, language: string): string {
  const known = UNITS[unit.toLowerCase()];
  if (known) {
    try {
      return new Intl.NumberFormat(language, { style: "unit", unit: known, unitDisplay: "short" }).format(quantity);
    } catch {
      // fall through to the plain form
    }
  }
  return quantity + " " + unit;
}

export function quantityOf(plan: Rec, period: string): number | null {
  const q = (plan.cycle_quantities as Rec | undefined)?.[period];
  return typeof q === "number" && Number.isInteger(q) && q > 0 ? q : null;
}

// The plan description: a JSON list of features with support flags, or HTML.
export type Content = { kind: "features"; features: { feature: string; support: boolean }[] } | { kind: "html"; html: string };

export function parseContent(content: unknown): Content {
  const text = typeof content === "string" ? content : "";
  try {
    const parsed = JSON.parse(text);
    if (Array.isArray(parsed)) {
      return {
        kind: "features",
        features: parsed
          .filter((f) => f && typeof f === "object" && typeof f.feature === "string")
          .map((f) => ({ feature: f.feature as string, support: f.support === true || f.support === 1 })),
      };
    }
  } catch {
    // not JSON: HTML
  }
  return { kind: "html", html: text };
}

// The checkout address of a plan at its default period (PPanel plans add their quantity); null
// when the plan offers no period.
export function checkoutPath(plan: Rec): string | null {
  const period = defaultPeriod(plan);
  if (!period) return null;
  const quantity = quantityOf(plan, period);
  return "/dashboard/plan/?id=" + encodeURIComponent(String(plan.id)) + "&cycle=" + period + (quantity !== null ? "&quantity=" + quantity : "");
}

export interface PlanConflict {
  currentPlanId: string;
  currentName: string;
}

// Ordering a plan while another plan's subscription still runs: the panel replaces (or, on some
// panels, stacks beside) the running plan, and what is left of it may not carry over, so the
// checkout asks first. A subscription without a plan, one that has expired, or one on the same
// plan (a renewal or a reset pack of it) is no conflict. An expiry of null or 0 means the plan
// never expires, so it still runs.
export function planConflict(subscription: Rec | null, planId: unknown, nowMs: number): PlanConflict | null {
  if (!subscription) return null;
  const current = subscription.plan_id;
  if ((typeof current !== "number" && typeof current !== "string") || String(current).trim() === "" || Number(current) === 0) return null;
  if (String(current) === String(planId)) return null;
  const expiry = subscription.expired_at;
  if (typeof expiry === "number" && Number.isFinite(expiry) && expiry > 0 && expiry * 1000 <= nowMs) return null;
  const plan = subscription.plan as Rec | null | undefined;
  const name = plan && typeof plan.name === "string" ? plan.name.trim() : "";
  return { currentPlanId: String(current), currentName: name };
}

// The plan an order is for: the order's own plan record when it has a name, else the plan of
// `plans` with the order's plan id (PPanel orders carry only the plan's id), else what the order
// has. `needsPlanList` says whether the list is worth asking for.
function ownPlan(order: Rec): Rec {
  return order.plan && typeof order.plan === "object" ? (order.plan as Rec) : {};
}

export function needsPlanList(order: Rec): boolean {
  const name = ownPlan(order).name;
  const id = order.plan_id;
  return !(typeof name === "string" && name.trim() !== "") && (typeof id === "number" || (typeof id === "string" && id !== ""));
}

export function orderPlan(order: Rec, plans: readonly Rec[]): Rec {
  if (!needsPlanList(order)) return ownPlan(order);
  return plans.find((p) => String(p.id) === String(order.plan_id)) ?? ownPlan(order);
}
