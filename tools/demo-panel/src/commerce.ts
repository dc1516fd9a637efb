// The middleware's store (commerce) and guest-checkout services, small but answering every path
// the interface calls. Store requests carry the panel sign-in; guest orders carry their own
// bearer credential.
import { createHash, randomUUID, timingSafeEqual } from "node:crypto";
import { html, json, parseJsonBody, type Answer, type Request } from "./http.js";
import type { Panel } from "./panel-context.js";
import { authUser } from "./panel-context.js";
import { PLANS } from "./store.js";

const COMMERCE = "/_proxy/commerce";
const GUEST = "/_proxy/guest-checkout/v1";

interface CommerceOrder {
  id: string;
  userId: number;
  productId: string;
  amount: number;
  createdAt: number;
  paid: boolean;
  // Blind boxes: the candidate drawn when the box is opened.
  revealed?: string;
}

interface GuestOrder {
  id: string;
  tokenHash: Buffer;
  email: string;
  // Held only until payment creates the account.
  password: string | null;
  stage: string;
  createdAt: number;
}

const PRODUCTS = [
  {
    id: "7b1c8a52-5d1e-4f0a-9b7e-1f2d3c4b5a60",
    kind: "digital",
    name: "Setup guide (PDF)",
    amount_minor: 990,
    currency: "CNY",
    revision: 1,
    payment_channels: [{ id: "3f6b2a1c-0d9e-4c8b-a7f6-5e4d3c2b1a09", label: "Demo pay", fee: { fixed_minor: 0, basis_points: 0 }, sandbox: true }],
    instructions: "Download link arrives after payment.",
    after_sales: "Refunds within 7 days.",
    details: {},
  },
  {
    id: "a4d1e2f3-6b7c-4d8e-9f01-23456789abcd",
    kind: "blind_box",
    name: "Plan blind box",
    amount_minor: 1200,
    currency: "CNY",
    revision: 1,
    payment_channels: [{ id: "3f6b2a1c-0d9e-4c8b-a7f6-5e4d3c2b1a09", label: "Demo pay", fee: { fixed_minor: 0, basis_points: 100 }, sandbox: true }],
    instructions: "Open the box after payment to see which plan you got.",
    after_sales: "Opened boxes cannot be refunded.",
    details: {
      per_buyer_limit: 3,
      candidates: [
        { name: "Starter · 1 month", traffic_bytes: 100 * 1024 ** 3, period: "month_price", weight: 90 },
        { name: "Pro · 1 year", traffic_bytes: 500 * 1024 ** 3, cycle_days: 365, weight: 10 },
      ],
    },
  },
  {
    id: "b5e2f3a4-7c8d-4e9f-8a12-3456789abcde",
    kind: "traffic",
    name: "Extra traffic",
    amount_minor: 200,
    currency: "CNY",
    revision: 1,
    payment_channels: [{ id: "3f6b2a1c-0d9e-4c8b-a7f6-5e4d3c2b1a09", label: "Demo pay", fee: { fixed_minor: 0, basis_points: 0 }, sandbox: true }],
    instructions: "Adds traffic to the current cycle of your plan.",
    after_sales: "Unused traffic expires with the cycle.",
    details: {
      expiry_rule: "current_cycle",
      traffic_bytes: 1024 ** 3,
      stackable: true,
      allowed_plan_ids: [1, 2],
      custom_pricing: { max_gb: 200, tiers: [{ min_gb: 10, unit_amount_minor: 180 }, { min_gb: 50, unit_amount_minor: 150 }] },
    },
  },
];

// The unit price of N GiB of a custom-priced pack: that of the last tier reached.
function trafficUnit(product: (typeof PRODUCTS)[number], gb: number): number {
  const tiers = (product.details as { custom_pricing?: { tiers: { min_gb: number; unit_amount_minor: number }[] } }).custom_pricing?.tiers ?? [];
  let unit = product.amount_minor;
  for (const tier of tiers) if (tier.min_gb <= gb) unit = tier.unit_amount_minor;
  return unit;
}

function businessDay(): string {
  return new Date().toISOString().slice(0, 10);
}

// "YYYY-MM" of the month `by` months away from the current business day's month.
function monthFrom(by: number): string {
  const now = new Date();
  const d = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + by, 1));
  return d.toISOString().slice(0, 7);
}

// The check-in history reaches back over the current month and the two before it; an older or a
// future month is answered with the nearest month kept.
export const HISTORY_MONTHS = 3;

export function checkinMonths(): { first: string; last: string } {
  return { first: monthFrom(1 - HISTORY_MONTHS), last: monthFrom(0) };
}

interface Claim {
  id: string;
  business_day: string;
  status: string;
  reward_bytes: number;
  granted_bytes: number;
  timezone: string;
}

// Consecutive claimed days ending today (or yesterday, while today is still open).
function streakOf(days: Set<string>): number {
  const cursor = new Date(businessDay() + "T00:00:00Z");
  if (!days.has(cursor.toISOString().slice(0, 10))) cursor.setUTCDate(cursor.getUTCDate() - 1);
  let streak = 0;
  while (days.has(cursor.toISOString().slice(0, 10))) {
    streak++;
    cursor.setUTCDate(cursor.getUTCDate() - 1);
  }
  return streak;
}

export class Commerce {
  private readonly orders = new Map<string, CommerceOrder>();
  private readonly guestOrders = new Map<string, GuestOrder>();
  private readonly claims = new Map<string, Claim>();

  // Accounts present at start (the demo account) have a few check-ins last month, so the history
  // has a past month to page back to: two rewarded, one still under review.
  constructor(private readonly panel: Panel) {
    const last = monthFrom(-1);
    for (const user of panel.store.users.values()) {
      for (const [day, status, granted] of [["03", "granted", 512 * 1024 ** 2], ["04", "granted", 1024 ** 3], ["17", "needs_review", 0]] as const) {
        const claim = { id: randomUUID(), business_day: last + "-" + day, status, reward_bytes: 1024 ** 3, granted_bytes: granted, timezone: "UTC" };
        this.claims.set(user.id + ":" + claim.business_day, claim);
      }
    }
  }

  handle(req: Request): Answer | null {
    if (req.path === COMMERCE || req.path.startsWith(COMMERCE + "/")) return this.store(req, req.path.slice(COMMERCE.length));
    if (req.path.startsWith(GUEST + "/")) return this.guest(req, req.path.slice(GUEST.length));
    return null;
  }

  private store(req: Request, path: string): Answer {
    const user = authUser(this.panel, req.headers);
    if (!user) return json(401, { error: "unauthorized" });
    const key = `${req.method} ${path}`;
    if (key === "GET /status") {
      const claim = this.claims.get(user.id + ":" + businessDay()) ?? null;
      return json(200, {
        checkin: {
          visible: true,
          eligible: claim === null,
          business_day: businessDay(),
          timezone: "UTC",
          mode: "record_only",
          min_reward_bytes: 0,
          max_reward_bytes: 0,
          next_eligible_at: null,
          history_available: true,
          claim,
        },
      });
    }
    if (key === "GET /products") {
      // Traffic packs carry a quote for the current cycle, valid for 30 days.
      const cycleEnds = Date.now() + 30 * 86400_000;
      const products = PRODUCTS.map((p) =>
        p.kind === "traffic" ? { ...p, traffic_quote: { cycle_ends_at_ms: cycleEnds, proof: createHash("sha256").update(p.id + ":" + user.id).digest("hex") } } : p,
      );
      return json(200, { products });
    }
    if (key === "POST /checkout") {
      const body = parseJsonBody(req.body);
      const product = PRODUCTS.find((p) => p.id === body.product_id);
      if (!product) return json(404, { error: "product_unavailable" });
      if (body.revision !== product.revision) return json(409, { error: "quote_changed" });
      const existing = [...this.orders.values()].find((o) => o.id === body.request_id);
      if (existing) return json(200, { order_id: existing.id });
      const id = typeof body.request_id === "string" && /^[0-9a-f-]{36}$/i.test(body.request_id) ? body.request_id.toLowerCase() : randomUUID();
      const gb = product.kind === "traffic" && Number.isInteger(body.traffic_gb) && (body.traffic_gb as number) > 0 ? (body.traffic_gb as number) : 1;
      const amount = product.kind === "traffic" ? trafficUnit(product, gb) * gb : product.amount_minor;
      this.orders.set(id, { id, userId: user.id, productId: product.id, amount, createdAt: Date.now(), paid: false });
      return json(200, { order_id: id });
    }
    if (key === "GET /orders") {
      const list = [...this.orders.values()].filter((o) => o.userId === user.id).map((o) => this.view(o));
      return json(200, { orders: list, next_cursor: "" });
    }
    const order = /^\/orders\/([0-9a-f-]{36})(\/reveal)?$/.exec(path);
    if (order) {
      const found = this.orders.get(order[1]!);
      if (!found || found.userId !== user.id) return json(404, { error: "not_found" });
      if (order[2] && req.method === "POST") {
        const product = PRODUCTS.find((p) => p.id === found.productId)!;
        if (product.kind !== "blind_box" || !found.paid) return json(409, { error: "reveal_unavailable" });
        const candidates = (product.details as { candidates: { name: string; weight: number }[] }).candidates;
        if (!found.revealed) {
          // A weighted draw over the candidates.
          let pick = Math.random() * candidates.reduce((sum, c) => sum + c.weight, 0);
          found.revealed = (candidates.find((c) => (pick -= c.weight) < 0) ?? candidates[0]!).name;
        }
      }
      return json(200, this.view(found));
    }
    if (path === "/checkins") {
      if (req.method === "POST") {
        const claim = { id: randomUUID(), business_day: businessDay(), status: "recorded", reward_bytes: 0, granted_bytes: 0, timezone: "UTC" };
        this.claims.set(user.id + ":" + businessDay(), claim);
        return json(200, { claim });
      }
      const { first, last } = checkinMonths();
      const asked = req.query.get("month") ?? last;
      const month = !/^\d{4}-\d{2}$/.test(asked) || asked > last ? last : asked < first ? first : asked;
      const mine = [...this.claims.entries()].filter(([k]) => k.startsWith(user.id + ":")).map(([, c]) => c);
      const claims = mine.filter((c) => c.business_day.startsWith(month + "-")).sort((a, b) => a.business_day.localeCompare(b.business_day));
      const streak = streakOf(new Set(mine.map((c) => c.business_day)));
      return json(200, { month, first_month: first, claims, streak, business_day: businessDay(), timezone: "UTC" });
    }
    return json(404, { error: "not_found" });
  }

  // The demo payment pages of both services: paying a store order marks it paid; paying a
  // guest order creates its account and activates the offered plan.
  payPage(req: Request): Answer | null {
    const m = /^\/pay\/(commerce|guest)\/([0-9a-f-]{36})$/.exec(req.path);
    if (!m) return null;
    const guest = m[1] === "guest";
    const order = guest ? this.guestOrders.get(m[2]!) : this.orders.get(m[2]!);
    if (!order) return html(404, "<!doctype html><p>No such payment.</p>");
    if (req.method === "POST") {
      if (guest) this.activateGuest(order as GuestOrder);
      else (order as CommerceOrder).paid = true;
    }
    const paid = guest ? (order as GuestOrder).stage === "completed" : (order as CommerceOrder).paid;
    return html(
      200,
      `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Demo payment</title></head><body style="font-family:system-ui;max-width:28rem;margin:3rem auto"><h1>Demo payment</h1>${
        paid ? "<p>Paid. Return to the application.</p>" : '<form method="post"><button>Pay (no real money)</button></form>'
      }</body></html>`,
    );
  }

  private activateGuest(order: GuestOrder): void {
    if (order.stage !== "awaiting_payment" || order.password === null) return;
    const user = this.panel.store.register(order.email, order.password);
    order.password = null;
    if (typeof user === "string") {
      order.stage = "needs_review";
      return;
    }
    const plan = PLANS[0]!;
    const order2 = this.panel.store.createOrder(user, plan, "month_price");
    this.panel.store.completeOrder(order2);
    order.stage = "completed";
  }

  private view(o: CommerceOrder) {
    const product = PRODUCTS.find((p) => p.id === o.productId)!;
    return {
      id: o.id,
      product_name: product.name,
      product_type: product.kind,
      amount_minor: o.amount,
      currency: "CNY",
      payment_status: o.paid ? "paid" : "pending",
      fulfillment_status: o.paid ? "fulfilled" : "pending",
      refund_status: "none",
      created_at_ms: o.createdAt,
      payment_url: this.panel.origin() + "/pay/commerce/" + o.id,
      ...(product.kind === "blind_box"
        ? { blind_box: o.revealed ? { state: "revealed", result: (product.details as { candidates: { name: string }[] }).candidates.find((c) => c.name === o.revealed) } : { state: "sealed" } }
        : {}),
    };
  }

  private offer() {
    const plan = PLANS[0]!;
    return { plan_id: plan.id, period: "month_price", provider: "btcpay", channel_id: 1, amount_minor: plan.month_price, plan_name: plan.name, terms_url: null };
  }

  private guest(req: Request, path: string): Answer {
    if (req.method === "GET" && path === "/offer") {
      const offer = this.offer();
      return json(200, { currency: "CNY", offer, offers: [offer], email_whitelist_suffix: [], coupons_enabled: true });
    }
    if (req.method === "POST" && path === "/coupon") {
      const body = parseJsonBody(req.body);
      if (String(body.coupon_code ?? "").toUpperCase() !== "DEMO10") return json(409, { error: "coupon_unavailable" });
      const offer = this.offer();
      return json(200, { ...offer, amount_minor: offer.amount_minor! - 150, discount_minor: 150, fee_minor: 0 });
    }
    const match = /^\/orders\/([0-9a-f-]{36})$/i.exec(path);
    if (!match) return json(404, { error: "not_found" });
    const id = match[1]!.toLowerCase();
    const bearer = String(req.headers.authorization ?? "").replace(/^Bearer\s+/i, "");
    const tokenHash = createHash("sha256").update(bearer).digest();
    const existing = this.guestOrders.get(id);
    if (existing && (existing.tokenHash.length !== tokenHash.length || !timingSafeEqual(existing.tokenHash, tokenHash))) {
      return json(404, { error: "not_found" });
    }
    if (req.method === "POST") {
      const body = parseJsonBody(req.body);
      if (!existing) {
        if (typeof body.email !== "string" || !body.email.includes("@") || body.accepted_terms !== true) return json(422, { error: "invalid_request" });
        const password = typeof body.password === "string" ? body.password : "";
        if (password.length < 6) return json(422, { error: "invalid_request" });
        if (this.panel.store.findByEmail(body.email)) return json(409, { error: "account_exists" });
        this.guestOrders.set(id, { id, tokenHash, email: body.email, password, stage: "awaiting_payment", createdAt: Date.now() });
      }
    }
    const order = this.guestOrders.get(id);
    if (!order) return json(404, { error: "not_found" });
    return json(200, {
      id: order.id,
      stage: order.stage,
      payment_received: order.stage === "completed" || order.stage === "needs_review",
      payment_url: this.panel.origin() + "/pay/guest/" + order.id,
      offer: this.offer(),
    });
  }
}
