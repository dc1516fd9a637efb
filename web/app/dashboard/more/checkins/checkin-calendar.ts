// The check-in history's calendar: the weeks of a month starting on Monday, and the month's
// counters.
export type Rec = Record<string, unknown>;

// Weeks of the month as rows of seven cells; null outside the month. `month` is "YYYY-MM".
export function monthGrid(month: string): (number | null)[][] {
  const [y, m] = month.split("-").map(Number) as [number, number];
  const first = new Date(Date.UTC(y, m - 1, 1));
  const days = new Date(Date.UTC(y, m, 0)).getUTCDate();
  const offset = (first.getUTCDay() + 6) % 7;
  const cells: (number | null)[] = [...Array(offset).fill(null), ...Array.from({ length: days }, (_, i) => i + 1)];
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: (number | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

export function shiftMonth(month: string, by: number): string {
  const [y, m] = month.split("-").map(Number) as [number, number];
  const d = new Date(Date.UTC(y, m - 1 + by, 1));
  return d.getUTCFullYear() + "-" + String(d.getUTCMonth() + 1).padStart(2, "0");
}

export function counters(claims: Rec[]): { days: number; delivered: number } {
  const days = new Set(claims.map((c) => String(c.business_day ?? "")).filter((d) => d !== ""));
  const delivered = claims.reduce((s, c) => s + (typeof c.granted_bytes === "number" && c.granted_bytes > 0 ? c.granted_bytes : 0), 0);
  return { days: days.size, delivered };
}

const MONTH = /^(\d{4})-(0[1-9]|1[0-2])$/;
const DAY = /^(\d{4})-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$/;

export function isMonth(value: unknown): value is string {
  return typeof value === "string" && MONTH.test(value);
}

// The months the calendar may show: from the first allowed month the service reports
// (`first_month`, "YYYY-MM") to the month of the current business day. A service that reports no
// usable first month allows only the current month, and a first month after the current one
// collapses to it. Null while the business day is unknown.
export function monthBounds(answer: Rec | null, businessDay: unknown): { first: string; last: string } | null {
  if (typeof businessDay !== "string" || !DAY.test(businessDay)) return null;
  const last = businessDay.slice(0, 7);
  const reported = answer?.first_month;
  const first = isMonth(reported) && reported <= last ? reported : last;
  return { first, last };
}

// "YYYY-MM" texts compare in calendar order, so clamping is a text comparison.
export function clampMonth(month: string, bounds: { first: string; last: string }): string {
  if (month < bounds.first) return bounds.first;
  if (month > bounds.last) return bounds.last;
  return month;
}

// Days after the current business day cannot hold a claim yet.
export function isFutureDay(month: string, day: number, businessDay: string): boolean {
  const text = month + "-" + String(day).padStart(2, "0");
  return text > businessDay;
}
