// Account reminders of the dashboard frame: unpaid orders, open tickets and traffic nearly used
// up, built from four panel answers, and the poll that loads them. The poll is a small state
// machine with injected clock and page state so that its rules can be checked without a page.

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});
const list = (v: unknown): Rec[] => (Array.isArray(v) ? v.map(rec) : []);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : Number(v ?? NaN));

export type ReminderTone = "info" | "warning" | "danger";

export interface Reminder {
  id: string;
  kind: "orders" | "tickets" | "traffic";
  tone: ReminderTone;
  // Message key and its values; the frame renders them in the current language.
  textKey: string;
  values: Record<string, string | number>;
  actionKey: string;
  href: string;
  detail?: string;
}

export interface ReminderSources {
  orders: unknown;
  tickets: unknown;
  subscription: unknown;
  plans: unknown;
  isPPanel: boolean;
}

const byText = (a: string, b: string) => a.localeCompare(b, "en", { numeric: true });

export function buildReminders(sources: ReminderSources): Reminder[] {
  const out: Reminder[] = [];

  const unpaid = list(sources.orders)
    .filter((o) => num(o.status) === 0 && typeof o.trade_no === "string" && o.trade_no !== "")
    .sort((a, b) => num(b.created_at) - num(a.created_at));
  if (unpaid.length > 0) {
    const tradeNos = unpaid.map((o) => String(o.trade_no));
    out.push({
      id: "orders:" + [...tradeNos].sort(byText).join(","),
      kind: "orders",
      tone: "warning",
      textKey: unpaid.length === 1 ? "dashboard.reminders.unpaidOne" : "dashboard.reminders.unpaidMany",
      values: { count: unpaid.length },
      actionKey: "dashboard.reminders.continuePayment",
      href: "/dashboard/order/?id=" + encodeURIComponent(tradeNos[0]!),
    });
  }

  const open = list(sources.tickets)
    .filter((t) => {
      const status = num(t.status);
      return status === 0 || (sources.isPPanel && status === 1);
    })
    .sort((a, b) => num(b.updated_at) - num(a.updated_at));
  if (open.length > 0) {
    const first = open[0]!;
    out.push({
      id: "tickets:" + open.map((t) => String(t.id)).sort(byText).join(","),
      kind: "tickets",
      tone: "info",
      textKey: open.length === 1 ? "dashboard.reminders.ticketsOne" : "dashboard.reminders.ticketsMany",
      values: { count: open.length },
      actionKey: "dashboard.reminders.viewTicket",
      href: "/dashboard/tickets/?id=" + encodeURIComponent(String(first.id)),
      ...(typeof first.subject === "string" ? { detail: first.subject } : {}),
    });
  }

  const s = rec(sources.subscription);
  const allowance = num(s.transfer_enable);
  const used = num(s.u) + num(s.d);
  if (allowance > 0 && Number.isFinite(used) && used / allowance > 0.9) {
    const ratio = used / allowance;
    const exhausted = ratio >= 1;
    const planId = s.plan_id ?? "";
    const plan = list(sources.plans).find((p) => String(p.id) === String(planId) && p.show !== false && p.show !== 0);
    const resetPrice = plan ? plan.reset_price : null;
    const canReset = typeof resetPrice === "number" && resetPrice >= 0;
    out.push({
      id: "traffic:" + String(planId) + ":" + allowance + ":" + String(s.reset_day ?? "") + ":" + (exhausted ? "exhausted" : "warning"),
      kind: "traffic",
      tone: exhausted ? "danger" : "warning",
      textKey: "dashboard.reminders.trafficUsed",
      values: { percent: Math.round(ratio * 1000) / 10 },
      actionKey: canReset ? "dashboard.reminders.buyReset" : "dashboard.reminders.viewPlans",
      href: canReset ? "/dashboard/plan/?id=" + encodeURIComponent(String(planId)) + "&cycle=reset_price" : "/dashboard/plan/",
    });
  }
  return out;
}

export const MIN_POLL_GAP_MS = 2500;
export const POLL_INTERVAL_MS = 60000;

export interface PollerDeps {
  now(): number;
  isHidden(): boolean;
  isOnline(): boolean;
  authData(): string | null;
  load(): Promise<ReminderSources & { rawSubscription: unknown; subscriptionId: string | null }>;
  subscriptionId(): string | null;
  onReminders(reminders: Reminder[]): void;
  onSubscription(subscription: unknown): void;
}

export class ReminderPoller {
  private running = false;
  private again = false;
  private lastStart = -Infinity;

  constructor(private readonly deps: PollerDeps) {}

  // Returns the running poll's promise, or null when the request was skipped.
  request(forced = false): Promise<void> | null {
    if (this.running) {
      if (forced) this.again = true;
      return null;
    }
    if (this.deps.isHidden() || !this.deps.isOnline()) return null;
    const auth = this.deps.authData();
    if (!auth) return null;
    if (!forced && this.deps.now() - this.lastStart < MIN_POLL_GAP_MS) return null;
    return this.run(auth);
  }

  private async run(auth: string): Promise<void> {
    this.running = true;
    this.lastStart = this.deps.now();
    try {
      const result = await this.deps.load();
      if (this.deps.authData() !== auth) {
        this.deps.onReminders([]);
        return;
      }
      this.deps.onReminders(buildReminders(result));
      if (result.subscriptionId === this.deps.subscriptionId()) this.deps.onSubscription(result.rawSubscription);
    } catch {
      // Each source may fail on its own inside `load`; a failure here only skips this round.
    } finally {
      this.running = false;
      if (this.again) {
        this.again = false;
        void this.request(true);
      }
    }
  }
}
