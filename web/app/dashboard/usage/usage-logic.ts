// Usage rules apart from the look: deducted traffic per log row and the newest-first order.
export type Rec = Record<string, unknown>;

function bytes(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

// A missing, empty, negative or non-numeric multiplier counts as 1.
export function multiplierOf(value: unknown): number {
  if (value === null || value === undefined) return 1;
  if (typeof value === "string" && value.trim() === "") return 1;
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) && n >= 0 ? n : 1;
}

export function deducted(row: Rec): number {
  return Math.round((bytes(row.u) + bytes(row.d)) * multiplierOf(row.server_rate));
}

export function newestFirst(rows: Rec[]): Rec[] {
  return [...rows].sort((a, b) => (Number(b.record_at) || 0) - (Number(a.record_at) || 0));
}
