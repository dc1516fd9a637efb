// The order history's rules apart from the look: the PPanel page walk with its completeness
// check, the merge of panel and store orders (a panel order linked by exactly one store order is
// hidden), the sort, and the search over each row's text.

export type Rec = Record<string, unknown>;

export interface Row {
  source: "panel" | "commerce";
  id: string;
  createdMs: number;
  record: Rec;
}

export const PAGE_LIMIT = 50;

export interface PanelPages {
  list: Rec[];
  complete: boolean;
  failed: boolean;
}

// Pages through `fetchPage(n)` (100 a page) until the collected count reaches the reported total.
export async function walkPanelPages(
  fetchPage: (page: number) => Promise<{ list: Rec[]; total: number | null }>,
  onlyFirst = false,
): Promise<PanelPages> {
  const first = await fetchPage(1);
  if (first.total === null) return { list: first.list, complete: false, failed: false };
  const seen = new Map<string, Rec>();
  let repeated = false;
  for (const o of first.list) {
    const key = String(o.trade_no);
    if (seen.has(key)) repeated = true;
    seen.set(key, o);
  }
  const total = first.total;
  if (onlyFirst) return { list: [...seen.values()], complete: seen.size >= total && !repeated, failed: false };
  let page = 1;
  let changed = false;
  while (seen.size < total) {
    page++;
    if (page > PAGE_LIMIT) return { list: [...seen.values()], complete: false, failed: false };
    let next: { list: Rec[]; total: number | null };
    try {
      next = await fetchPage(page);
    } catch {
      return { list: [...seen.values()], complete: false, failed: true };
    }
    if (next.total !== total) changed = true;
    const before = seen.size;
    for (const o of next.list) {
      const key = String(o.trade_no);
      if (seen.has(key)) repeated = true;
      else seen.set(key, o);
    }
    if (seen.size === before) return { list: [...seen.values()], complete: false, failed: false };
  }
  let complete = !repeated && !changed && seen.size === total;
  if (complete && page > 1) {
    try {
      const again = await fetchPage(1);
      const order = first.list.map((o) => String(o.trade_no)).join("\n");
      complete = again.total === total && again.list.map((o) => String(o.trade_no)).join("\n") === order;
    } catch {
      complete = false;
    }
  }
  return { list: [...seen.values()], complete, failed: false };
}

export function classicComplete(boardType: string): boolean {
  return ["xboard", "v3board", "wyxboard"].includes(boardType.toLowerCase());
}

function linkedTradeNo(order: Rec): string | null {
  const link = order.native_order_link;
  if (!link || typeof link !== "object" || Array.isArray(link)) return null;
  const keys = Object.keys(link).sort();
  if (keys.length !== 2 || keys[0] !== "trade_no" || keys[1] !== "verification") return null;
  const l = link as Rec;
  if (l.verification !== "owner_and_scope" || typeof l.trade_no !== "string") return null;
  const trade = l.trade_no.trim();
  return trade !== "" && trade.length <= 200 ? trade : null;
}

function commerceMs(o: Rec): number {
  if (typeof o.created_at_ms === "number") return o.created_at_ms;
  if (typeof o.created_at === "number") return o.created_at;
  if (typeof o.created_at === "string") return Date.parse(o.created_at) || 0;
  return 0;
}

export function mergeOrders(panel: Rec[], commerce: Rec[]): Row[] {
  const links = new Map<string, Set<string>>();
  for (const o of commerce) {
    const trade = linkedTradeNo(o);
    if (trade === null) continue;
    if (!links.has(trade)) links.set(trade, new Set());
    links.get(trade)!.add(String(o.id));
  }
  const rows: Row[] = [
    ...commerce.map((o) => ({ source: "commerce" as const, id: String(o.id), createdMs: commerceMs(o), record: o })),
    ...panel
      .filter((o) => (links.get(String(o.trade_no))?.size ?? 0) !== 1)
      .map((o) => ({ source: "panel" as const, id: String(o.trade_no), createdMs: (Number(o.created_at) || 0) * 1000, record: o })),
  ];
  rows.sort((a, b) => {
    if (a.createdMs !== b.createdMs) return b.createdMs - a.createdMs;
    if (a.source !== b.source) return a.source === "commerce" ? -1 : 1;
    return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
  });
  return rows;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function normaliseSearch(text: string): string {
  return text
    .normalize("NFKC")
    .toLowerCase()
    .replace(/(\d{4})\s*[年/.\-]\s*(\d{1,2})\s*[月/.\-]\s*(\d{1,2})\s*日?/g, (_, y, m, d) => `${y}-${pad(Number(m))}-${pad(Number(d))}`);
}

export function rowText(row: Row, labels: string[], amount: number | null, language: string): string {
  const date = new Date(row.createdMs);
  const parts = [...labels, row.id];
  if (row.createdMs > 0) {
    const ymd = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
    parts.push(date.toLocaleString(language, { dateStyle: "short", timeStyle: "short" }), ymd, ymd.replace(/-/g, ""), `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`);
  }
  if (amount !== null) parts.push((amount / 100).toFixed(2), (amount / 100).toLocaleString(language, { minimumFractionDigits: 2 }), String(amount));
  return normaliseSearch(parts.join(" "));
}

export function matchesQuery(text: string, query: string): boolean {
  const terms = normaliseSearch(query).split(/\s+/).filter((t) => t !== "");
  return terms.every((t) => text.includes(t));
}
