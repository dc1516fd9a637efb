import { describe, expect, it } from "vitest";
import { checkQuote, newCredential, parseOfferAnswer, parseRecoveryCode, recoveryCode, stageKey, guestOriginOk, type Offer } from "../../app/guest-checkout/guest-logic";

const OFFER = { plan_id: 1, period: "month_price", provider: "btcpay", channel_id: 1, amount_minor: 1500, plan_name: "Starter", terms_url: null };

describe("guest offers", () => {
  it("needs CNY, a valid offer and a matching period", () => {
    expect(parseOfferAnswer({ currency: "CNY", offer: OFFER })?.groups.length).toBe(1);
    expect(parseOfferAnswer({ currency: "USD", offer: OFFER })).toBeNull();
    expect(parseOfferAnswer({ currency: "CNY", offer: { ...OFFER, plan_name: " " } })).toBeNull();
    expect(parseOfferAnswer({ currency: "CNY", offer: OFFER, offers: "x" })).toBeNull();
    expect(parseOfferAnswer({ currency: "CNY", offer: OFFER, email_whitelist_suffix: [" "] })).toBeNull();
    expect(parseOfferAnswer({ currency: "CNY", offer: { ...OFFER, terms_url: "http://x.test/" } })).toBeNull();
  });

  it("groups offers by plan and period, adding a new method only when the rest agrees", () => {
    const gmpay = { ...OFFER, provider: "gmpay", channel_id: 0 };
    const store = { ...OFFER, provider: "store", channel_id: 0, store_channel_id: "3f6b2a1c-0d9e-4c8b-a7f6-5e4d3c2b1a09", channel_label: "Card", fee_minor: 0 };
    const dearer = { ...OFFER, provider: "gmpay", channel_id: 3, amount_minor: 1600 };
    const yearly = { ...OFFER, period: "year_price" };
    const answer = parseOfferAnswer({ currency: "CNY", offer: OFFER, offers: [OFFER, gmpay, store, dearer, yearly] })!;
    expect(answer.groups.map((g) => [g.key, g.methods.map((m) => m.provider)])).toEqual([
      ["1:month_price", ["btcpay", "gmpay", "store"]],
      ["1:year_price", ["btcpay"]],
    ]);
  });

  it("refuses a coupon quote whose amount and discount do not add up to the offer", () => {
    const offer = OFFER as Offer;
    expect(checkQuote(offer, { ...OFFER, amount_minor: 1350, discount_minor: 150 })?.amount_minor).toBe(1350);
    expect(checkQuote(offer, { ...OFFER, amount_minor: 1300, discount_minor: 150 })).toBeNull();
    expect(checkQuote(offer, { ...OFFER, amount_minor: 1500, discount_minor: 0 })).toBeNull();
    expect(checkQuote(offer, { ...OFFER, plan_id: 2, amount_minor: 1350, discount_minor: 150 })).toBeNull();
  });
});

describe("guest credential", () => {
  it("round-trips the recovery code", () => {
    const c = newCredential();
    expect(c.token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(parseRecoveryCode(recoveryCode(c))).toEqual({ id: c.id, token: c.token });
  });

  it.each([
    ["not-a-uuid." + "a".repeat(43)],
    ["3f6b2a1c-0d9e-1c8b-a7f6-5e4d3c2b1a09." + "a".repeat(43)],
    ["3f6b2a1c-0d9e-4c8b-a7f6-5e4d3c2b1a09." + "a".repeat(42)],
    ["3f6b2a1c-0d9e-4c8b-a7f6-5e4d3c2b1a09." + "a".repeat(42) + "+"],
    ["3f6b2a1c-0d9e-4c8b-a7f6-5e4d3c2b1a09." + "a".repeat(43) + ".x"],
  ])("refuses %s without a request", (code) => {
    expect(parseRecoveryCode(code)).toBeNull();
  });

  it("names the stages, review by whether payment arrived", () => {
    expect(stageKey({ stage: "needs_review", payment_received: true })).toBe("account.guest.stages.reviewPaid");
    expect(stageKey({ stage: "needs_review" })).toBe("account.guest.stages.review");
    expect(stageKey({ stage: "completed" })).toBe("account.guest.stages.completed");
  });

  it("reaches the service only over HTTPS or loopback HTTP", () => {
    expect(guestOriginOk("https://mw.example")).toBe(true);
    expect(guestOriginOk("http://127.0.0.1:8080")).toBe(true);
    expect(guestOriginOk("http://mw.example")).toBe(false);
    expect(guestOriginOk("https://u:p@mw.example")).toBe(false);
  });
});
