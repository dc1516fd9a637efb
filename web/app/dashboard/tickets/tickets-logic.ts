// Ticket list rules apart from the look: the pending count, search and level filter, and the page
// size that follows the grid's column count.
export type Rec = Record<string, unknown>;

export function pendingCount(tickets: Rec[]): number {
  return tickets.filter((t) => t.status === 0 && t.reply_status === 1).length;
}

export function filterTickets(tickets: Rec[], query: string, level: number | null): Rec[] {
  const q = query.trim().toLowerCase();
  return tickets.filter(
    (t) => (q === "" || String(t.subject ?? "").toLowerCase().includes(q)) && (level === null || Number(t.level) === level),
  );
}

// 3 columns from 80 rem, 2 from 48 rem, else 1; 9 cards a page, 10 with two columns.
export function columnsFor(widthPx: number, remPx = 16): number {
  if (widthPx >= 80 * remPx) return 3;
  if (widthPx >= 48 * remPx) return 2;
  return 1;
}

export function pageSize(columns: number): number {
  return columns === 2 ? 10 : 9;
}

// A reply answered with a non-empty `message` counts as refused.
export function replyRefused(answer: Rec): boolean {
  return typeof answer.message === "string" && answer.message.trim() !== "";
}
