// Guest checkout rules apart from the look: which offers count, how offers group into one plan
// with several payment methods, the coupon quote check, and the order credential (its recovery
// code is id + "." + token). The service's answers are checked here; anything else makes the
// service count as unavailable.

export type Rec = Record<string, unknown>;

export const PERIODS = ["month_price", "quarter_price", "half_year_price", "year_price", "two_year_price", "three_year_price"] as const;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const TOKEN = /^[A-Za-z0-9_-]{43}$/;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export interface Offer {
  plan_id: number;
  period: string;
  provider: "btcpay" | "gmpay" | "store";
  channel_id: number;
  store_channel_id?: string;
  channel_label?: string;
  fee_minor?: number;
  amount_minor: number;
  plan_name: string;
  terms_url: string | null;
  discount_minor?: number;
}

const int = (v: unknown, min: number) => typeof v === "number" && Number.isSafeInteger(v) && v >= min;

export function parseOffer(value: unknown): Offer | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const o = value as Rec;
  const period = o.period === undefined ? "month_price" : o.period;
  const provider = o.provider === undefined ? "btcpay" : o.provider;
  if (!int(o.plan_id, 1) || typeof period !== "string" || !(PERIODS as readonly string[]).includes(period)) return null;
  if (provider !== "btcpay" && provider !== "gmpay" && provider !== "store") return null;
  if (!int(o.channel_id, provider === "btcpay" ? 1 : 0) || (provider === "store" && o.channel_id !== 0)) return null;
  if (!int(o.amount_minor, provider === "btcpay" ? 1 : 2)) return null;
  if (typeof o.plan_name !== "string" || o.plan_name.trim() === "") return null;
  if (o.terms_url !== null && o.terms_url !== undefined && !(typeof o.terms_url === "string" && /^https:\/\/[^\s]+$/i.test(o.terms_url))) return null;
  const offer: Offer = {
    plan_id: o.plan_id as number,
    period,
    provider,
    channel_id: o.channel_id as number,
    amount_minor: o.amount_minor as number,
    plan_name: o.plan_name,
    terms_url: (o.terms_url as string | null | undefined) ?? null,
  };
  if (provider === "store") {
    if (typeof o.store_channel_id !== "string" || !UUID.test(o.store_channel_id)) return null;
    if (typeof o.channel_label !== "string" || o.channel_label.length < 1 || o.channel_label.length > 256 || CONTROL.test(o.channel_label)) return null;
    if (!int(o.fee_minor ?? 0, 0)) return null;
    offer.store_channel_id = o.store_channel_id;
    offer.channel_label = o.channel_label;
    offer.fee_minor = (o.fee_minor as number | undefined) ?? 0;
  }
  if (o.discount_minor !== undefined) {
    if (!int(o.discount_minor, 0)) return null;
    offer.discount_minor = o.discount_minor as number;
  }
  return offer;
}

export const offerKey = (o: Offer) => o.plan_id + ":" + o.period;
export const methodKey = (o: Offer) => o.provider + ":" + (o.provider === "store" ? o.store_channel_id : String(o.channel_id));
export const gatewayName = (o: Offer) => (o.provider === "btcpay" ? "BTCPay" : o.provider === "gmpay" ? "GMPAY" : (o.channel_label ?? ""));

export interface OfferGroup {
  key: string;
  methods: Offer[];
}

export interface OfferAnswer {
  groups: OfferGroup[];
  couponsEnabled: boolean;
  emailSuffixes: string[];
}

// The answer must be in CNY with a valid offer whose period matches; otherwise the service counts
// as unavailable (null).
export function parseOfferAnswer(value: unknown): OfferAnswer | null {
  if (!value || typeof value !== "object") return null;
  const a = value as Rec;
  if (a.currency !== "CNY") return null;
  const main = parseOffer(a.offer);
  const rawPeriod = (a.offer as Rec | undefined)?.period ?? "month_price";
  if (!main || main.period !== rawPeriod) return null;
  if (a.offers !== undefined && !Array.isArray(a.offers)) return null;
  const suffixes = a.email_whitelist_suffix ?? [];
  if (!Array.isArray(suffixes) || suffixes.some((s) => typeof s !== "string" || s.trim() === "")) return null;
  const groups: OfferGroup[] = [];
  for (const raw of [main, ...((a.offers as unknown[] | undefined) ?? [])]) {
    const offer = raw === main ? main : parseOffer(raw);
    if (!offer) continue;
    const group = groups.find((g) => g.key === offerKey(offer));
    if (!group) {
      groups.push({ key: offerKey(offer), methods: [offer] });
      continue;
    }
    const first = group.methods[0]!;
    const agrees = first.amount_minor === offer.amount_minor && first.terms_url === offer.terms_url && first.plan_name === offer.plan_name;
    if (agrees && !group.methods.some((m) => methodKey(m) === methodKey(offer))) group.methods.push(offer);
  }
  return { groups, couponsEnabled: a.coupons_enabled === true, emailSuffixes: suffixes as string[] };
}

// A quote must repeat the offer, not raise its fee, and discount exactly down to its amount.
export function checkQuote(offer: Offer, value: unknown): Offer | null {
  const quote = parseOffer(value);
  if (!quote) return null;
  const same =
    quote.plan_id === offer.plan_id &&
    quote.period === offer.period &&
    quote.provider === offer.provider &&
    quote.channel_id === offer.channel_id &&
    quote.store_channel_id === offer.store_channel_id &&
    quote.plan_name === offer.plan_name;
  if (!same) return null;
  if ((quote.fee_minor ?? 0) > (offer.fee_minor ?? 0)) return null;
  const discount = quote.discount_minor ?? 0;
  if (discount <= 0 || quote.amount_minor + discount !== offer.amount_minor) return null;
  return quote;
}

export interface Credential {
  id: string;
  token: string;
}

export function newCredential(random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): Credential {
  const bytes = random(32);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  const token = btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return { id: crypto.randomUUID(), token };
}

export function recoveryCode(c: Credential): string {
  return c.id + "." + c.token;
}

export function parseRecoveryCode(code: string): Credential | null {
  const text = code.trim();
  if (text.length > 100) return null;
  const parts = text.split(".");
  if (parts.length !== 2) return null;
  const [id, token] = parts as [string, string];
  if (!UUID4.test(id) || !TOKEN.test(token)) return null;
  return { id: id.toLowerCase(), token };
}

export const TERMINAL = new Set(["completed", "closed", "needs_review"]);
export const POLL_AFTER_MS = 7000;

export function stageKey(order: Rec): string {
  const stage = order.stage;
  if (stage === "needs_review") return order.payment_received === true ? "account.guest.stages.reviewPaid" : "account.guest.stages.review";
  if (stage === "preparing_payment" || stage === "awaiting_payment" || stage === "confirming_payment" || stage === "activating" || stage === "completed" || stage === "closed") {
    return "account.guest.stages." + stage;
  }
  return "account.guest.stages.preparing_payment";
}

// The middleware origin the guest service may be reached at: HTTPS, or HTTP on a loopback name,
// with no user, password, query or fragment.
export function guestOriginOk(origin: string): boolean {
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  if (url.username || url.password || url.search || url.hash) return false;
  if (url.protocol === "https:") return true;
  const host = url.hostname.replace(/^\[|\]$/g, "");
  return url.protocol === "http:" && (host === "localhost" || host.startsWith("127.") || host === "::1");
}
