// The store checkout and its pending record. The record (in local storage, per middleware origin
// and product) holds the checkout's idempotency key, so a repeated press or a reload after a lost
// answer sends the same `request_id` and cannot create a second order. A definite refusal removes
// the record; any other failure keeps it for the retry.
import { CommerceError, COMMERCE_ORDER_REFERENCE_MISSING, COMMERCE_REQUEST_FAILED } from "../../../lib/api/commerce";
import { commerceCheckoutKey, readKey, removeKey, writeKey } from "../../../lib/storage";

export interface PendingCheckout {
  request_id: string;
  revision: number;
  payment_channel?: string;
  fee_minor?: number;
  traffic_gb?: number;
  traffic_quote_proof?: string;
  traffic_cycle_ends_at_ms?: number;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const PROOF = /^[0-9a-f]{64}$/;
const MAX_MS = 253402300799999;
const int = (v: unknown, min: number, max = Number.MAX_SAFE_INTEGER) => typeof v === "number" && Number.isSafeInteger(v) && v >= min && v <= max;

// A malformed record counts as absent.
export function parsePending(text: string | null): PendingCheckout | null {
  if (!text) return null;
  let r: Record<string, unknown>;
  try {
    r = JSON.parse(text);
  } catch {
    return null;
  }
  if (!r || typeof r !== "object" || Array.isArray(r)) return null;
  if (typeof r.request_id !== "string" || !UUID.test(r.request_id) || !int(r.revision, 1)) return null;
  const out: PendingCheckout = { request_id: r.request_id, revision: r.revision as number };
  if (r.payment_channel !== undefined) {
    if (typeof r.payment_channel !== "string" || !UUID.test(r.payment_channel)) return null;
    out.payment_channel = r.payment_channel;
    if (r.fee_minor !== undefined) {
      if (!int(r.fee_minor, 0)) return null;
      out.fee_minor = r.fee_minor as number;
    }
  } else if (r.fee_minor !== undefined) return null;
  if (r.traffic_gb !== undefined) {
    if (!int(r.traffic_gb, 1)) return null;
    out.traffic_gb = r.traffic_gb as number;
  }
  if (r.traffic_quote_proof !== undefined) {
    if (typeof r.traffic_quote_proof !== "string" || !PROOF.test(r.traffic_quote_proof)) return null;
    out.traffic_quote_proof = r.traffic_quote_proof;
  }
  if (r.traffic_cycle_ends_at_ms !== undefined) {
    if (!int(r.traffic_cycle_ends_at_ms, 1, MAX_MS)) return null;
    out.traffic_cycle_ends_at_ms = r.traffic_cycle_ends_at_ms as number;
  }
  return out;
}

export function readPending(origin: string, productId: string): PendingCheckout | null {
  return parsePending(readKey(commerceCheckoutKey(origin, productId)));
}

export function removePending(origin: string, productId: string): void {
  removeKey(commerceCheckoutKey(origin, productId));
}

export interface Choice {
  revision: number;
  channel?: string;
  fee?: number;
  gb?: number;
  proof?: string;
  cycleEndsAtMs?: number;
}

function sameChoice(record: PendingCheckout, choice: Choice): boolean {
  return (
    record.payment_channel === choice.channel &&
    record.fee_minor === (choice.channel ? choice.fee : undefined) &&
    record.traffic_gb === choice.gb &&
    record.traffic_quote_proof === choice.proof &&
    record.traffic_cycle_ends_at_ms === choice.cycleEndsAtMs
  );
}

export type CheckoutOutcome =
  | { kind: "created"; orderId: string }
  | { kind: "mismatch" }
  | { kind: "refused"; copy: string; reloadCatalogue: boolean }
  | { kind: "retry" };

const REFUSALS: Record<string, [string, boolean]> = {
  invalid_request: ["account.store.offerChanged", true],
  quote_changed: ["account.store.offerChanged", true],
  product_unavailable: ["account.store.unavailable", false],
  commerce_store_required: ["account.store.unavailable", false],
  checkout_disabled: ["account.store.channelUnavailable", true],
  stock_unavailable: ["account.store.soldOut", false],
  checkout_already_pending: ["account.store.alreadyPending", false],
};

export type Post = (path: string, body: Record<string, unknown>) => Promise<Record<string, unknown>>;

export async function runCheckout(origin: string, productId: string, choice: Choice, post: Post, newId: () => string = () => crypto.randomUUID()): Promise<CheckoutOutcome> {
  const key = commerceCheckoutKey(origin, productId);
  let record = parsePending(readKey(key));
  if (record) {
    if (!sameChoice(record, choice)) return { kind: "mismatch" };
  } else {
    record = { request_id: newId(), revision: choice.revision };
    if (choice.channel) {
      record.payment_channel = choice.channel;
      if (choice.fee !== undefined) record.fee_minor = choice.fee;
    }
    if (choice.gb !== undefined) record.traffic_gb = choice.gb;
    if (choice.proof !== undefined) record.traffic_quote_proof = choice.proof;
    if (choice.cycleEndsAtMs !== undefined) record.traffic_cycle_ends_at_ms = choice.cycleEndsAtMs;
    writeKey(key, JSON.stringify(record));
  }
  const body: Record<string, unknown> = { product_id: productId, request_id: record.request_id, revision: record.revision };
  if (record.traffic_gb !== undefined) body.traffic_gb = record.traffic_gb;
  if (record.fee_minor !== undefined) body.fee_minor = record.fee_minor;
  if (record.traffic_quote_proof !== undefined) body.traffic_quote_proof = record.traffic_quote_proof;
  const path = "/checkout?client=app" + (record.payment_channel ? "&payment_channel=" + encodeURIComponent(record.payment_channel) : "");
  try {
    const answer = await post(path, body);
    const orderId = answer.order_id;
    if (typeof orderId !== "string" || orderId === "") throw new CommerceError(COMMERCE_ORDER_REFERENCE_MISSING);
    removeKey(key);
    return { kind: "created", orderId };
  } catch (error) {
    if (error instanceof CommerceError && error.message === COMMERCE_REQUEST_FAILED && error.status !== null && error.status >= 400 && error.status < 500 && error.code && REFUSALS[error.code]) {
      removeKey(key);
      const [copy, reloadCatalogue] = REFUSALS[error.code]!;
      return { kind: "refused", copy, reloadCatalogue };
    }
    return { kind: "retry" };
  }
}
