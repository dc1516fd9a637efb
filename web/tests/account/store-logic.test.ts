import { beforeEach, describe, expect, it } from "vitest";
import { CommerceError, COMMERCE_REQUEST_FAILED } from "../../lib/api/commerce";
import { commerceCheckoutKey } from "../../lib/storage";
import { parsePending, readPending, runCheckout } from "../../app/dashboard/store/checkout";
import { channelFee, customPrice, formatOdds, formatTraffic, parseProduct, parseTiers, validProducts } from "../../app/dashboard/store/products";
import { revealResult } from "../../app/dashboard/store/CommerceOrder";

const ORIGIN = "https://mw.test";
const CHANNEL = "3f6b2a1c-0d9e-4c8b-a7f6-5e4d3c2b1a09";
const GIB = 1024 ** 3;

const digital = { id: "p1", kind: "digital", name: "Guide", amount_minor: 990, currency: "CNY", revision: 1, payment_channels: [{ id: CHANNEL, label: "Demo", fee: { fixed_minor: 10, basis_points: 250 }, sandbox: true }] };
const candidates = [
  { name: "Month", traffic_bytes: 100 * GIB, period: "month_price", weight: 999_999 },
  { name: "Year", traffic_bytes: 512 * 1024 * 1024, cycle_days: 365, weight: 1 },
];

beforeEach(() => localStorage.clear());

describe("store products", () => {
  it("offers only products that keep their kind's rules", () => {
    const traffic = { ...digital, id: "t", kind: "traffic", details: { expiry_rule: "current_cycle", traffic_bytes: GIB, stackable: true, allowed_plan_ids: [1] } };
    const box = { ...digital, id: "b", kind: "blind_box", after_sales: "No refunds", details: { candidates, per_buyer_limit: 1 } };
    expect(validProducts([digital, traffic, box]).map((p) => p.id)).toEqual(["p1", "t", "b"]);
    expect(parseProduct({ ...traffic, details: { ...traffic.details, stackable: "yes" } })).toBeNull();
    expect(parseProduct({ ...traffic, details: { ...traffic.details, allowed_plan_ids: [] } })).toBeNull();
    expect(parseProduct({ ...box, after_sales: " " })).toBeNull();
    expect(parseProduct({ ...box, details: { candidates: candidates.slice(0, 1), per_buyer_limit: 1 } })).toBeNull();
    expect(parseProduct({ ...digital, currency: "cny" })).toBeNull();
    // Custom pricing only for exactly 1 GiB packs.
    const pricing = { max_gb: 50, tiers: [{ min_gb: 10, unit_amount_minor: 900 }] };
    expect(parseProduct({ ...traffic, amount_minor: 1000, details: { ...traffic.details, custom_pricing: pricing } })).not.toBeNull();
    expect(parseProduct({ ...traffic, amount_minor: 1000, details: { ...traffic.details, traffic_bytes: 2 * GIB, custom_pricing: pricing } })).toBeNull();
  });

  it("prices custom traffic by the last tier reached", () => {
    const pricing = parseTiers({ max_gb: 100, tiers: [{ min_gb: 10, unit_amount_minor: 900 }, { min_gb: 50, unit_amount_minor: 800 }] }, 1000)!;
    expect(customPrice(1000, pricing, 9)).toEqual({ unit: 1000, total: 9000, saving: 0 });
    expect(customPrice(1000, pricing, 10)).toEqual({ unit: 900, total: 9000, saving: 1000 });
    expect(customPrice(1000, pricing, 60)).toEqual({ unit: 800, total: 48000, saving: 12000 });
    expect(customPrice(1000, pricing, 101)).toBeNull();
    expect(parseTiers({ max_gb: 100, tiers: [{ min_gb: 10, unit_amount_minor: 900 }, { min_gb: 10, unit_amount_minor: 800 }] }, 1000)).toBeNull();
    expect(parseTiers({ max_gb: 100, tiers: [{ min_gb: 10, unit_amount_minor: 1000 }] }, 1000)).toBeNull();
  });

  it("adds the channel fee, rounding half up", () => {
    const channel = parseProduct(digital)!.payment_channels[0]!;
    expect(channelFee(channel, 990)).toBe(10 + 25);
    expect(channelFee({ ...channel, fee: { fixed_minor: 0, basis_points: 5000 } }, 1)).toBe(1);
    expect(channelFee({ ...channel, fee: null }, 990)).toBeNull();
  });

  it("shows traffic sizes and odds", () => {
    expect(formatTraffic(100 * GIB, "en-US")).toBe("100 GiB");
    expect(formatTraffic(512 * 1024 * 1024, "en-US")).toBe("512 MiB");
    expect(formatTraffic(1500, "en-US")).toBe("1,500 B");
    expect(formatOdds(1, 3)).toBe("33.3333%");
    expect(formatOdds(1, 10_000_000)).toBe("< 0.0001%");
  });

  it("accepts a reveal only with a revealed result", () => {
    expect(revealResult({ blind_box: { state: "revealed", result: { name: "Year" } } })).toEqual({ name: "Year" });
    expect(() => revealResult({ blind_box: { state: "sealed" } })).toThrow("COMMERCE_REVEAL_RESULT_UNAVAILABLE");
  });
});

describe("store checkout", () => {
  const choice = { revision: 1, channel: CHANNEL, fee: 35 };

  it("reuses the request id after a lost answer, then removes the record", async () => {
    const sent: any[] = [];
    const lost = async (_path: string, body: any) => {
      sent.push(body);
      throw new TypeError("Failed to fetch");
    };
    expect(await runCheckout(ORIGIN, "p1", choice, lost)).toEqual({ kind: "retry" });
    const record = readPending(ORIGIN, "p1");
    expect(record?.request_id).toMatch(/^[0-9a-f-]{36}$/);
    let path = "";
    const ok = async (p: string, body: any) => {
      path = p;
      sent.push(body);
      return { order_id: "o-1" };
    };
    expect(await runCheckout(ORIGIN, "p1", choice, ok)).toEqual({ kind: "created", orderId: "o-1" });
    expect(sent[1].request_id).toBe(sent[0].request_id);
    expect(path).toBe("/checkout?client=app&payment_channel=" + CHANNEL);
    expect(readPending(ORIGIN, "p1")).toBeNull();
  });

  it("removes the record and shows the sold-out text for stock_unavailable", async () => {
    const refused = async () => {
      throw new CommerceError(COMMERCE_REQUEST_FAILED, 409, "stock_unavailable");
    };
    expect(await runCheckout(ORIGIN, "p1", choice, refused)).toEqual({ kind: "refused", copy: "account.store.soldOut", reloadCatalogue: false });
    expect(readPending(ORIGIN, "p1")).toBeNull();
  });

  it("keeps the record on a server error and refuses a changed choice", async () => {
    const failing = async () => {
      throw new CommerceError(COMMERCE_REQUEST_FAILED, 503, "stock_unavailable");
    };
    expect(await runCheckout(ORIGIN, "p1", choice, failing)).toEqual({ kind: "retry" });
    let called = false;
    expect(await runCheckout(ORIGIN, "p1", { ...choice, fee: 36 }, async () => ((called = true), { order_id: "x" }))).toEqual({ kind: "mismatch" });
    expect(called).toBe(false);
  });

  it("fails an answer without an order id and keeps the record", async () => {
    expect(await runCheckout(ORIGIN, "p1", choice, async () => ({}))).toEqual({ kind: "retry" });
    expect(readPending(ORIGIN, "p1")).not.toBeNull();
  });

  it("counts a malformed record as absent", () => {
    expect(parsePending("{")).toBeNull();
    expect(parsePending(JSON.stringify({ request_id: "x", revision: 1 }))).toBeNull();
    expect(parsePending(JSON.stringify({ request_id: CHANNEL, revision: 0 }))).toBeNull();
    expect(parsePending(JSON.stringify({ request_id: CHANNEL, revision: 1, fee_minor: 3 }))).toBeNull();
    expect(parsePending(JSON.stringify({ request_id: CHANNEL, revision: 1, traffic_quote_proof: "AB" }))).toBeNull();
    localStorage.setItem(commerceCheckoutKey(ORIGIN, "p1"), "not json");
    expect(readPending(ORIGIN, "p1")).toBeNull();
  });
});
