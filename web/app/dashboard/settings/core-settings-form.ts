// The core settings form's rules apart from its look: the range check the page makes before
// sending, the DNS text areas, and the record that is sent. Every field of the loaded record that
// the form does not edit is sent back unchanged; the full validation is the native side's.

export type Rec = Record<string, unknown>;

export const DNS_LISTS = ["nameserver", "bootstrap", "proxy_nameserver", "direct_nameserver"] as const;
export type DnsList = (typeof DNS_LISTS)[number];
export type DnsTexts = Record<DnsList, string>;

export const STACKS = ["mixed", "system", "gvisor"] as const;
export const LOG_LEVELS = ["silent", "error", "warning", "info", "debug"] as const;
export const DELAY_CHOICES = [1000, 3000, 5000] as const;
export const DNS_MODES = [
  ["fake-ip", "Fake-IP"],
  ["redir-host", "Redir-host"],
] as const;

export interface FormFields {
  stack: string;
  mtu: string;
  ipv6: boolean;
  log_level: string;
  delay_timeout: string;
  custom: boolean;
  mode: string;
}

function asRecord(value: unknown): Rec {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Rec) : {};
}

function wholeIn(text: string, low: number, high: number): number | null {
  const trimmed = String(text).trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return value >= low && value <= high ? value : null;
}

export function rangesOk(fields: Pick<FormFields, "mtu" | "delay_timeout">): boolean {
  return wholeIn(fields.mtu, 1280, 9000) !== null && wholeIn(fields.delay_timeout, 1000, 5000) !== null;
}

export function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function textsOf(record: Rec): DnsTexts {
  const dns = asRecord(record.dns);
  return Object.fromEntries(DNS_LISTS.map((name) => [name, listOf(dns[name]).join("\n")])) as DnsTexts;
}

export function fieldsOf(record: Rec): FormFields {
  const dns = asRecord(record.dns);
  return {
    stack: typeof record.stack === "string" ? record.stack : "mixed",
    mtu: record.mtu === undefined ? "1500" : String(record.mtu),
    ipv6: record.ipv6 !== false,
    log_level: typeof record.log_level === "string" ? record.log_level : "warning",
    delay_timeout: record.delay_timeout === undefined ? "5000" : String(record.delay_timeout),
    custom: dns.custom === true,
    mode: typeof dns.mode === "string" ? dns.mode : "fake-ip",
  };
}

// One entry per line, trimmed, blank lines dropped.
export function splitEntries(text: string): string[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// The record to send: the loaded one with the form's fields; the DNS lists come from the text
// areas only while custom DNS is on, otherwise they are the loaded lists, whatever the areas hold.
export function buildRecord(loaded: Rec, fields: FormFields, texts: DnsTexts): Rec {
  const dns: Rec = { ...asRecord(loaded.dns), custom: fields.custom, mode: fields.mode };
  if (fields.custom) for (const name of DNS_LISTS) dns[name] = splitEntries(texts[name]);
  return {
    ...loaded,
    stack: fields.stack,
    mtu: Number(fields.mtu.trim()),
    ipv6: fields.ipv6,
    log_level: fields.log_level,
    delay_timeout: Number(fields.delay_timeout.trim()),
    dns,
  };
}
