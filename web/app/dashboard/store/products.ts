// Store products and their rules apart from the look: which products may be offered, custom
// traffic pricing, payment-channel fees, blind-box odds and traffic sizes. Amounts are integers in
// the currency's minor unit; a product that breaks any rule is not offered at all.

export type Rec = Record<string, unknown>;

export interface Fee {
  fixed_minor: number;
  basis_points: number;
}

export interface Channel {
  id: string;
  label: string;
  fee: Fee | null;
  sandbox: boolean;
}

export interface Tier {
  min_gb: number;
  unit_amount_minor: number;
}

export interface Candidate {
  name: string;
  traffic_bytes: number;
  cycle_days: number | null;
  period: string | null;
  weight: number;
}

export interface Product {
  id: string;
  kind: "digital" | "traffic" | "blind_box";
  name: string;
  amount_minor: number;
  currency: string;
  revision: number;
  payment_channels: Channel[];
  instructions: string;
  after_sales: string;
  details: Rec;
  traffic_quote: { cycle_ends_at_ms: number; proof: string } | null;
  cover: string | null;
  raw: Rec;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

function rec(value: unknown): Rec {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Rec) : {};
}

function posInt(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value > 0;
}

function nonNegInt(value: unknown, max = Number.MAX_SAFE_INTEGER): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 && value <= max;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function parseFee(value: unknown): Fee | null {
  const f = rec(value);
  if (!nonNegInt(f.fixed_minor, 2147483647) || !nonNegInt(f.basis_points, 10000)) return null;
  return { fixed_minor: f.fixed_minor, basis_points: f.basis_points };
}

// The fee a channel adds to an amount: fixed + round-half-up(amount × basis points / 10000); null
// when the channel's fee cannot be computed (the channel is then offered disabled).
export function channelFee(channel: Channel, amount: number): number | null {
  if (!channel.fee || !nonNegInt(amount)) return null;
  const fee = channel.fee.fixed_minor + Math.floor((amount * channel.fee.basis_points + 5000) / 10000);
  return Number.isSafeInteger(fee) ? fee : null;
}

export function parseTiers(pricing: unknown, base: number): { max_gb: number; tiers: Tier[] } | null {
  const p = rec(pricing);
  if (!posInt(p.max_gb) || !Array.isArray(p.tiers) || p.tiers.length > 20) return null;
  const tiers: Tier[] = [];
  let lastMin = 1;
  let lastUnit = base;
  for (const raw of p.tiers) {
    const t = rec(raw);
    if (!posInt(t.min_gb) || t.min_gb <= lastMin || t.min_gb > p.max_gb) return null;
    if (!posInt(t.unit_amount_minor) || t.unit_amount_minor >= lastUnit) return null;
    tiers.push({ min_gb: t.min_gb, unit_amount_minor: t.unit_amount_minor });
    lastMin = t.min_gb;
    lastUnit = t.unit_amount_minor;
  }
  return { max_gb: p.max_gb, tiers };
}

// The price of N GiB of a custom-priced pack: the unit price of the last tier whose minimum is at
// most N (the base price below the first tier), times N, and the saving against the base price.
export function customPrice(base: number, pricing: { max_gb: number; tiers: Tier[] }, gb: number): { unit: number; total: number; saving: number } | null {
  if (!Number.isInteger(gb) || gb < 1 || gb > pricing.max_gb) return null;
  let unit = base;
  for (const tier of pricing.tiers) if (tier.min_gb <= gb) unit = tier.unit_amount_minor;
  return { unit, total: unit * gb, saving: (base - unit) * gb };
}

function parseCandidates(value: unknown): Candidate[] | null {
  if (!Array.isArray(value) || value.length < 2 || value.length > 100) return null;
  const out: Candidate[] = [];
  let sum = 0;
  for (const raw of value) {
    const c = rec(raw);
    const name = text(c.name).trim();
    const period = typeof c.period === "string" && c.period !== "" ? c.period : null;
    const cycleDays = posInt(c.cycle_days) ? c.cycle_days : null;
    if (name === "" || !posInt(c.traffic_bytes) || !posInt(c.weight) || (cycleDays === null && period === null)) return null;
    sum += c.weight;
    if (!Number.isSafeInteger(sum)) return null;
    out.push({ name, traffic_bytes: c.traffic_bytes, cycle_days: cycleDays, period, weight: c.weight });
  }
  return out;
}

export function candidatesOf(product: Product): Candidate[] {
  return parseCandidates(product.details.candidates) ?? [];
}

export function pricingOf(product: Product): { max_gb: number; tiers: Tier[] } | null {
  const pricing = product.details.custom_pricing;
  if (pricing === undefined || pricing === null) return null;
  return parseTiers(pricing, product.amount_minor);
}

export function parseProduct(value: unknown): Product | null {
  const p = rec(value);
  const kind = p.kind;
  if (kind !== "digital" && kind !== "traffic" && kind !== "blind_box") return null;
  if (typeof p.id !== "string" || p.id === "" || text(p.name).trim() === "") return null;
  if (!posInt(p.amount_minor) && p.amount_minor !== 0) return null;
  if (typeof p.currency !== "string" || !/^[A-Z]{3}$/.test(p.currency)) return null;
  if (!posInt(p.revision)) return null;
  const channels: Channel[] = (Array.isArray(p.payment_channels) ? p.payment_channels : []).flatMap((raw) => {
    const c = rec(raw);
    if (typeof c.id !== "string" || !UUID.test(c.id)) return [];
    return [{ id: c.id, label: text(c.label) || c.id, fee: parseFee(c.fee), sandbox: c.sandbox === true }];
  });
  const details = rec(p.details);
  const quote = rec(p.traffic_quote);
  const product: Product = {
    id: p.id,
    kind,
    name: text(p.name),
    amount_minor: p.amount_minor as number,
    currency: p.currency,
    revision: p.revision,
    payment_channels: channels,
    instructions: text(p.instructions),
    after_sales: text(p.after_sales),
    details,
    traffic_quote:
      posInt(quote.cycle_ends_at_ms) && typeof quote.proof === "string" ? { cycle_ends_at_ms: quote.cycle_ends_at_ms, proof: quote.proof } : null,
    cover: typeof p.cover_url === "string" && /^https:\/\//i.test(p.cover_url) ? p.cover_url : null,
    raw: p,
  };
  if (kind === "traffic") {
    if (details.expiry_rule !== "current_cycle" || !posInt(details.traffic_bytes) || typeof details.stackable !== "boolean") return null;
    if (!Array.isArray(details.allowed_plan_ids) || details.allowed_plan_ids.length < 1 || details.allowed_plan_ids.length > 100) return null;
    if (details.custom_pricing !== undefined && details.custom_pricing !== null) {
      if (details.traffic_bytes !== GIB || !pricingOf(product)) return null;
    }
  }
  if (kind === "blind_box") {
    if (product.after_sales.trim() === "" || !parseCandidates(details.candidates) || !posInt(details.per_buyer_limit)) return null;
  }
  return product;
}

export function validProducts(value: unknown): Product[] {
  return (Array.isArray(value) ? value : []).flatMap((p) => {
    const product = parseProduct(p);
    return product ? [product] : [];
  });
}

// "12 GiB", "512 MiB" or "100 B", numbers in the locale's format.
export function formatTraffic(bytes: number, language: string): string {
  const nf = new Intl.NumberFormat(language);
  if (bytes % GIB === 0) return nf.format(bytes / GIB) + " GiB";
  if (bytes % MIB === 0) return nf.format(bytes / MIB) + " MiB";
  return nf.format(bytes) + " B";
}

// A candidate's odds as a percentage with at most four decimals; odds below one in a million read
// as "< 0.0001%".
export function formatOdds(weight: number, total: number): string {
  const ratio = weight / total;
  if (ratio < 1e-6) return "< 0.0001%";
  return String(Number((ratio * 100).toFixed(4))) + "%";
}
