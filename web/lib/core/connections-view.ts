// The live connection list as the connections screen reads it: checked items, filtering, sorting
// and pages of 40.

export interface ConnectionItem {
  id: string;
  host: string;
  destination: string;
  port: string;
  network: string;
  process: string;
  kind: string;
  chains: string[];
  rule: string;
  rule_payload: string;
  upload: number;
  download: number;
  source: string;
  start: string;
}

export interface ConnectionList {
  items: ConnectionItem[];
  total: number;
  truncated: boolean;
}

export const PAGE_SIZE = 40;

const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function parseConnectionList(value: unknown): ConnectionList {
  const r = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const items = (Array.isArray(r.items) ? r.items : []).flatMap((raw) => {
    const i = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : null;
    if (!i || text(i.id) === "") return [];
    return [{
      id: text(i.id),
      host: text(i.host),
      destination: text(i.destination),
      port: text(i.port),
      network: text(i.network),
      process: text(i.process),
      kind: text(i.kind),
      chains: Array.isArray(i.chains) ? i.chains.filter((c): c is string => typeof c === "string") : [],
      rule: text(i.rule),
      rule_payload: text(i.rule_payload),
      upload: count(i.upload),
      download: count(i.download),
      source: text(i.source),
      start: text(i.start),
    }];
  });
  return { items, total: typeof r.total === "number" ? r.total : items.length, truncated: r.truncated === true };
}

export type NetworkFilter = "all" | "tcp" | "udp";
export type SortKey = "download" | "upload" | "start";

export function filterAndSort(
  items: ConnectionItem[],
  search: string,
  network: NetworkFilter,
  sort: SortKey,
  locale?: string,
): ConnectionItem[] {
  const needle = search.trim().toLocaleLowerCase(locale);
  const kept = items.filter((item) => {
    if (network !== "all" && item.network.toLowerCase() !== network) return false;
    if (needle === "") return true;
    const haystack = [item.host, item.destination, item.process, item.rule, item.rule_payload, ...item.chains].join(" ");
    return haystack.toLocaleLowerCase(locale).includes(needle);
  });
  return kept.sort((a, b) => {
    if (sort === "start") return a.start < b.start ? 1 : a.start > b.start ? -1 : 0;
    return b[sort] - a[sort];
  });
}

export function pageOf<T>(items: T[], page: number): { rows: T[]; page: number; pages: number; start: number; end: number } {
  const pages = Math.max(1, Math.ceil(items.length / PAGE_SIZE));
  const current = Math.min(Math.max(1, page), pages);
  const from = (current - 1) * PAGE_SIZE;
  const rows = items.slice(from, from + PAGE_SIZE);
  return { rows, page: current, pages, start: rows.length ? from + 1 : 0, end: from + rows.length };
}
