// Money on every screen: amounts arrive as whole numbers in the currency's minor unit (cents,
// fen) and are shown by `formatMoney` alone, so a price reads the same on the plan list, the order
// page, the store, the order history, the guest checkout and the profile's balance.
//
// The panel names its currency only by a symbol (its site configuration's `currency_symbol`) and
// counts in hundredths; the commerce and guest-checkout services name an ISO code, whose own minor
// unit decides the decimals (two for CNY and USD, none for JPY). Either way the text is the symbol
// followed by the number in the language's digits, grouping and decimal mark, with exactly the
// currency's decimals: "¥15.00" in English and Chinese, "¥1 234,50" in Russian. An ISO code shows
// its short symbol ("¥" for CNY, never "CN¥"), so the same money looks the same from either source.
// Pure functions; any thread.

type Rec = Record<string, unknown>;

export type MoneyUnit = { symbol: string } | { currency: string };

// The currency every commerce and guest-checkout amount is in unless the answer names another.
export const DEFAULT_CURRENCY = "CNY";

function numberFormat(language: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  try {
    return new Intl.NumberFormat(language, options);
  } catch {
    return new Intl.NumberFormat("en-US", options);
  }
}

// The decimals of a currency's minor unit and its short symbol, or null for a code Intl does not
// know.
function currencyParts(currency: string, language: string): { digits: number; symbol: string } | null {
  if (!/^[A-Z]{3}$/.test(currency)) return null;
  try {
    const format = numberFormat(language, { style: "currency", currency, currencyDisplay: "narrowSymbol" });
    const digits = format.resolvedOptions().maximumFractionDigits ?? 2;
    const part = format.formatToParts(0).find((p) => p.type === "currency")?.value ?? currency;
    // Some languages write a full-width sign (￥); the panel's own symbols are the ordinary ones.
    return { digits, symbol: part.normalize("NFKC") };
  } catch {
    return null;
  }
}

// "-" when the amount is missing or not a number.
export function formatMoney(amount: unknown, unit: MoneyUnit, language: string): string {
  if (typeof amount !== "number" || !Number.isFinite(amount)) return "-";
  let symbol: string;
  let digits = 2;
  if ("symbol" in unit) {
    symbol = unit.symbol;
  } else {
    const parts = currencyParts(unit.currency, language);
    symbol = parts ? parts.symbol : unit.currency;
    if (parts) digits = parts.digits;
    // A currency without a sign of its own is written by its code: "CHF 9.90", kept on one line.
    if (/\p{L}$/u.test(symbol) && symbol.length > 1) symbol += "\u00a0";
  }
  const number = numberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(Math.abs(amount) / 10 ** digits);
  return (amount < 0 ? "-" : "") + symbol + number;
}

// The panel's currency symbol from its site configuration (classic `currency_symbol`, PPanel
// `currency.currency_symbol`), or the screen's default.
export function panelCurrencySymbol(config: Rec | null | undefined, fallback: string): string {
  const direct = config?.currency_symbol;
  if (typeof direct === "string" && direct !== "") return direct;
  const currency = config?.currency;
  const nested = currency && typeof currency === "object" ? (currency as Rec).currency_symbol : undefined;
  return typeof nested === "string" && nested !== "" ? nested : fallback;
}
