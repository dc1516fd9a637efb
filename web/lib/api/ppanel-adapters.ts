// Conversions of PPanel records into the classic field names the screens read. Every adapter
// accepts whatever the panel sent and never throws on a missing field: absent values become
// null, and records that cannot be used are dropped by the list readers.

type Rec = Record<string, unknown>;

export function asRecord(value: unknown): Rec {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Rec) : {};
}

export function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function num(value: unknown): number | null {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof n === "number" && Number.isFinite(n) ? n : null;
}

// PPanel times may be seconds or milliseconds; 100000000000 and above is milliseconds.
export function toSeconds(value: unknown): number | null {
  const n = num(value);
  if (n === null) return null;
  return n >= 100000000000 ? Math.floor(n / 1000) : n;
}

export const RECURRING_PERIODS = [
  "month_price",
  "quarter_price",
  "half_year_price",
  "year_price",
  "two_year_price",
  "three_year_price",
] as const;

export interface ClassicPlan extends Rec {
  id: number | string;
  name: string;
  show: boolean;
  content: string;
  transfer_enable: number | null;
  capacity_limit: number | null;
  month_price: number | null;
  quarter_price: number | null;
  half_year_price: number | null;
  year_price: number | null;
  two_year_price: number | null;
  three_year_price: number | null;
  onetime_price: number | null;
  reset_price: number | null;
  cycle_quantities?: Record<string, number>;
  cycle_discounts?: Record<string, number>;
  ppanel_unit_time?: string;
}

export function adaptPlan(raw: unknown): ClassicPlan | null {
  const p = asRecord(raw);
  if (p.show === false || p.sell === false) return null;
  const plan: ClassicPlan = {
    id: (p.id as number | string) ?? "",
    name: typeof p.name === "string" ? p.name : "",
    show: true,
    content: typeof p.description === "string" ? p.description : "",
    transfer_enable: num(p.traffic),
    capacity_limit: num(p.inventory) !== null && num(p.inventory)! >= 0 ? num(p.inventory) : null,
    month_price: null,
    quarter_price: null,
    half_year_price: null,
    year_price: null,
    two_year_price: null,
    three_year_price: null,
    onetime_price: null,
    reset_price: null,
    ppanel_unit_time: typeof p.unit_time === "string" ? p.unit_time : "",
  };
  const unit = num(p.unit_price);
  if (unit === null) return plan;

  const discounts = asList(p.discount).map((d) => {
    const entry = asRecord(d);
    const quantity = num(entry.quantity);
    const discount = num(entry.discount);
    return {
      quantity: quantity !== null && Number.isInteger(quantity) && quantity > 0 ? quantity : null,
      discount: discount !== null && discount >= 0 && discount <= 100 ? discount : 100,
    };
  });
  const quantities = [...new Set([1, ...discounts.flatMap((d) => (d.quantity === null ? [] : [d.quantity]))])]
    .sort((a, b) => a - b)
    .slice(0, RECURRING_PERIODS.length);

  const cycleQuantities: Record<string, number> = {};
  const cycleDiscounts: Record<string, number> = {};
  quantities.forEach((quantity, index) => {
    const period = RECURRING_PERIODS[index]!;
    let d = 100;
    for (const entry of discounts) {
      if (entry.quantity !== null && entry.quantity <= quantity && entry.discount < d) d = entry.discount;
    }
    plan[period] = Math.round((unit * quantity * d) / 100);
    cycleQuantities[period] = quantity;
    cycleDiscounts[period] = d;
  });
  plan.cycle_quantities = cycleQuantities;
  plan.cycle_discounts = cycleDiscounts;
  return plan;
}

export function adaptPlans(data: unknown): ClassicPlan[] {
  return asList(asRecord(data).list).flatMap((p) => {
    const plan = adaptPlan(p);
    return plan ? [plan] : [];
  });
}

export interface ClassicOrder extends Rec {
  trade_no: string;
  status: number;
  failed?: boolean;
  unknown_status?: boolean;
  type: number | null;
  total_amount: number | null;
  discount_amount: number | null;
  created_at: number | null;
  paid_at: number | null;
}

const ORDER_STATUS: Record<number, number> = { 1: 0, 2: 1, 3: 2, 4: 2, 5: 3 };
const ORDER_TYPE: Record<number, number> = { 3: 4, 4: 9 };

export function adaptOrder(raw: unknown): ClassicOrder {
  const o = asRecord(raw);
  const status = num(o.status);
  const type = num(o.type);
  const payment = asRecord(o.payment);
  const order: ClassicOrder = {
    ...o,
    trade_no: String(o.order_no ?? o.trade_no ?? ""),
    status: status !== null && status in ORDER_STATUS ? ORDER_STATUS[status]! : 2,
    type: type === null ? null : (ORDER_TYPE[type] ?? type),
    total_amount: num(o.amount),
    discount_amount: num(o.discount) ?? num(o.coupon_discount),
    plan_id: o.subscribe_id ?? null,
    period: o.quantity ?? null,
    created_at: toSeconds(o.created_at),
    paid_at: toSeconds(o.paid_at ?? o.updated_at),
    payment:
      Object.keys(payment).length > 0
        ? { ...payment, payment: payment.platform, fee_amount: payment.fee_amount, fee_percent: payment.fee_percent }
        : (o.payment ?? null),
  };
  if (status === 4) order.failed = true;
  if (status === null || !(status in ORDER_STATUS)) order.unknown_status = true;
  return order;
}

export interface ClassicUser extends Rec {
  email: string;
  transfer_enable: number | null;
  created_at: number | null;
  balance: number | null;
}

export function adaptUser(raw: unknown, storedEmail: string | null): ClassicUser {
  const u = asRecord(raw);
  return {
    ...u,
    email: storedEmail ?? "",
    transfer_enable: num(u.transfer_enable),
    created_at: toSeconds(u.created_at),
    last_login_at: toSeconds(u.last_login_at),
    balance: num(u.balance),
    commission_balance: num(u.commission),
    avatar_url: u.avatar ?? null,
    remind_expire: u.enable_email_notify ?? null,
    remind_traffic: u.enable_traffic_notify ?? null,
    banned: u.enable === false,
  };
}

export interface SubscriptionRecord {
  plan_id: number | string | null;
  token: string | null;
  expired_at: number | null;
  u: number;
  d: number;
  transfer_enable: number | null;
  subscribe_url: string;
  reset_day: number | null;
  next_reset_at: number | null;
  device_limit: number | null;
  plan: Rec | null;
}

export interface PPanelSubscriptionEntry {
  id: string;
  name: string;
  status: number | null;
  raw: Rec;
}

export function adaptSubscriptionList(data: unknown): PPanelSubscriptionEntry[] {
  return asList(asRecord(data).list).map((entry) => {
    const e = asRecord(entry);
    const plan = asRecord(e.subscribe);
    const id = String(e.id ?? "");
    return {
      id,
      name: typeof plan.name === "string" && plan.name !== "" ? plan.name : "Subscription " + id,
      status: num(e.status),
      raw: e,
    };
  });
}

// The chosen entry: the stored choice, else the first active one, else the first.
export function chooseSubscriptionEntry(
  entries: PPanelSubscriptionEntry[],
  chosenId: string | null,
): PPanelSubscriptionEntry | null {
  return (
    entries.find((e) => e.id === chosenId) ?? entries.find((e) => e.status === 1) ?? entries[0] ?? null
  );
}

export function subscriptionLink(siteConfig: unknown, token: string | null, pageOrigin: string): string {
  if (!token) return "";
  const subscribe = asRecord(asRecord(siteConfig).subscribe);
  const rawPath = typeof subscribe.subscribe_path === "string" ? subscribe.subscribe_path.trim() : "";
  if (rawPath === "") return "";
  let domain = typeof subscribe.subscribe_domain === "string" ? subscribe.subscribe_domain.trim() : "";
  if (domain !== "" && !/^[a-z][a-z0-9+.-]*:\/\//i.test(domain)) domain = "https://" + domain;
  domain = (domain || pageOrigin).replace(/\/+$/, "");
  const path = rawPath.startsWith("/") ? rawPath : "/" + rawPath;
  return domain + path + "?token=" + encodeURIComponent(token);
}

export function adaptSubscription(entry: PPanelSubscriptionEntry, siteConfig: unknown, pageOrigin: string): SubscriptionRecord {
  const e = entry.raw;
  const plan = asRecord(e.subscribe);
  const token = typeof e.token === "string" && e.token !== "" ? e.token : null;
  return {
    plan_id: (e.subscribe_id as number | string | undefined) ?? null,
    token,
    expired_at: toSeconds(e.expire_time),
    u: num(e.upload) ?? 0,
    d: num(e.download) ?? 0,
    transfer_enable: num(e.traffic),
    subscribe_url: subscriptionLink(siteConfig, token, pageOrigin),
    reset_day: null,
    next_reset_at: toSeconds(e.reset_time),
    device_limit: num(plan.device_limit),
    plan: Object.keys(plan).length > 0 ? plan : null,
  };
}

export interface ClassicTicket extends Rec {
  id: number | string;
  subject: string;
  level: number;
  status: number;
  reply_status: number | null;
  created_at: number | null;
  updated_at: number | null;
}

export function adaptTicket(raw: unknown): ClassicTicket {
  const t = asRecord(raw);
  return {
    ...t,
    id: (t.id as number | string) ?? "",
    subject: typeof t.title === "string" ? t.title : "",
    level: 0,
    status: num(t.status) ?? 0,
    reply_status: num(t.reply_status),
    created_at: toSeconds(t.created_at),
    updated_at: toSeconds(t.updated_at),
  };
}

export function adaptTicketDetail(raw: unknown): ClassicTicket & { message: Rec[] } {
  const t = asRecord(raw);
  return {
    ...adaptTicket(t),
    message: asList(t.follow).map((f) => {
      const m = asRecord(f);
      return {
        id: m.id ?? null,
        ticket_id: m.ticket_id ?? t.id ?? null,
        is_me: m.from === "user",
        message: typeof m.content === "string" ? m.content : "",
        created_at: toSeconds(m.created_at),
      };
    }),
  };
}

export function adaptRegistrationConfig(raw: unknown): Rec {
  const c = asRecord(raw);
  const mobile = asRecord(asRecord(c.auth).mobile);
  return {
    is_email_verify: asRecord(c.verify_code).email ? 1 : 0,
    is_invite_force: asRecord(c.invite).force ? 1 : 0,
    email_whitelist_suffix: [],
    phone_enable: mobile.enable === true,
    phone_whitelist: mobile.enable_whitelist ? asList(mobile.whitelist) : [],
    tos_url: "",
    is_recaptcha: 0,
  };
}
