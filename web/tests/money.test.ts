import { describe, expect, it } from "vitest";
import { formatMoney, panelCurrencySymbol } from "../lib/money";

describe("formatMoney", () => {
  it.each([
    // The panel's symbol: hundredths, two decimals, the language's digits.
    [1500, { symbol: "¥" }, "en-US", "¥15.00"],
    [1350, { symbol: "¥" }, "zh-CN", "¥13.50"],
    [880, { symbol: "$" }, "ja", "$8.80"],
    [123450, { symbol: "¥" }, "en-US", "¥1,234.50"],
    [123450, { symbol: "¥" }, "ru", "¥1\u00a0234,50"],
    [0, { symbol: "¥" }, "ko", "¥0.00"],
    [-150, { symbol: "¥" }, "en-US", "-¥1.50"],
    // An ISO code: its short symbol in every language, so CNY never reads "CN¥" beside a panel's "¥".
    [990, { currency: "CNY" }, "en-US", "¥9.90"],
    [990, { currency: "CNY" }, "zh-TW", "¥9.90"],
    [990, { currency: "CNY" }, "ja", "¥9.90"],
    [990, { currency: "CNY" }, "ru", "¥9,90"],
    [990, { currency: "USD" }, "en-US", "$9.90"],
    [990, { currency: "CHF" }, "en-US", "CHF\u00a09.90"],
    // The currency's own minor unit: yen have none.
    [1500, { currency: "JPY" }, "en-US", "¥1,500"],
    // A code Intl does not know still shows the amount, in hundredths.
    [990, { currency: "XQQ" }, "en-US", "XQQ\u00a09.90"],
    [990, { currency: "cny" }, "en-US", "cny\u00a09.90"],
  ] as const)("formats %j in %j (%s)", (amount, unit, language, expected) => {
    expect(formatMoney(amount, unit, language)).toBe(expected);
  });

  it("shows a missing or non-numeric amount as a dash", () => {
    for (const amount of [null, undefined, "1500", Number.NaN, Number.POSITIVE_INFINITY]) {
      expect(formatMoney(amount, { symbol: "¥" }, "en-US")).toBe("-");
    }
  });

  it("keeps working for a language tag Intl rejects", () => {
    expect(formatMoney(1500, { symbol: "¥" }, "not a language")).toBe("¥15.00");
  });
});

describe("panelCurrencySymbol", () => {
  it.each([
    [{ currency_symbol: "€" }, "€"],
    [{ currency: { currency_symbol: "¥", currency_unit: "CNY" } }, "¥"],
    [{ currency: "CNY", currency_symbol: "" }, "$"],
    [{ currency_symbol: 5 }, "$"],
    [null, "$"],
  ])("reads %j", (config, expected) => {
    expect(panelCurrencySymbol(config, "$")).toBe(expected);
  });
});
