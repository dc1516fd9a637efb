// Order rules of the order page, apart from its look: the checkout answer's normalisation (an
// address or QR payload from the panel is checked before the page hands it anywhere), the
// handling fee and the card-method test.

export type Rec = Record<string, unknown>;

export const INVALID_CHECKOUT = "INVALID_CHECKOUT_RESPONSE";
export const PPANEL_NO_SESSION = "PPanel did not return a usable payment session";

export type CheckoutResult = { type: 0; qr: string } | { type: 1; url: string } | { type: 2 };

const CONTROL = /[\u0000-\u001f\u007f]/;
const BAD_SCHEME = /^\s*(javascript|data|file|vbscript):/i;

function asRecord(value: unknown): Rec {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Rec) : {};
}

function firstText(source: unknown, keys: string[]): string | null {
  if (typeof source === "string") return source;
  const r = asRecord(source);
  for (const key of keys) if (typeof r[key] === "string") return r[key] as string;
  return null;
}

export function safeQr(text: string | null): string | null {
  if (!text || CONTROL.test(text) || new TextEncoder().encode(text).length > 2331 || BAD_SCHEME.test(text)) return null;
  return text;
}

export function safeHttpsUrl(text: string | null): string | null {
  if (!text || /[\s\\]/.test(text)) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.hostname === "" || url.username !== "" || url.password !== "") return null;
  return text;
}

export function normaliseCheckout(answer: unknown): CheckoutResult {
  let r = asRecord(answer);
  if (!("type" in r) && "data" in r && asRecord(r.data).type !== undefined) r = asRecord(r.data);
  const type = r.type === undefined ? 1 : Number(r.type);
  const data = r.data;
  if (type === 2 || type === -1) {
    if (data === true || data === 1) return { type: 2 };
    throw new Error(INVALID_CHECKOUT);
  }
  if (type === 0) {
    const qr = safeQr(firstText(data, ["code_url", "qr_code_url", "qrcode", "url"]));
    if (qr) return { type: 0, qr };
    throw new Error(INVALID_CHECKOUT);
  }
  if (type === 1) {
    const url = safeHttpsUrl(firstText(data, ["checkout_url", "checkoutLink", "payment_url", "pay_url", "hosted_url", "url"]));
    if (url) return { type: 1, url };
  }
  throw new Error(INVALID_CHECKOUT);
}

// The PPanel checkout answer carries `payment` with its kind.
export function normalisePPanelCheckout(data: unknown): CheckoutResult {
  const payment = asRecord(asRecord(data).payment);
  if (payment.type === "url") {
    const url = safeHttpsUrl(firstText(payment, ["checkout_url"]));
    if (url) return { type: 1, url };
  } else if (payment.type === "qr") {
    const qr = safeQr(firstText(payment, ["code_url", "qr_code_url", "qrcode", "url", "checkout_url"]));
    if (qr) return { type: 0, qr };
  } else if (payment.type === "balance") {
    return { type: 2 };
  }
  throw new Error(PPANEL_NO_SESSION);
}

export function isCardMethod(method: Rec | undefined): boolean {
  return typeof method?.payment === "string" && method.payment.trim().toLowerCase() === "stripecredit";
}

// The handling fee: for a pending order the chosen method's percent and fixed fee; otherwise
// what the order recorded.
export function handlingFee(order: Rec, method: Rec | undefined): number {
  const total = typeof order.total_amount === "number" ? order.total_amount : 0;
  if (total <= 0) return 0;
  if (order.status === 0) {
    if (!method) return 0;
    const percent = Number(method.handling_fee_percent) || 0;
    const fixed = Number(method.handling_fee_fixed) || 0;
    return Math.round((total * percent) / 100 + fixed);
  }
  return typeof order.handling_amount === "number" ? order.handling_amount : 0;
}
