import { describe, expect, it, vi } from "vitest";
import { buildReminders, ReminderPoller, type PollerDeps, type ReminderSources } from "../lib/reminders/reminders";

const base: ReminderSources = { orders: [], tickets: [], subscription: null, plans: [], isPPanel: false };

describe("account reminders", () => {
  it("names unpaid orders by their sorted trade numbers and links the newest", () => {
    const one = buildReminders({ ...base, orders: [{ trade_no: "B", status: 0, created_at: 5 }, { trade_no: "Z", status: 3 }] });
    expect(one).toHaveLength(1);
    expect(one[0]).toMatchObject({ id: "orders:B", textKey: "dashboard.reminders.unpaidOne", href: "/dashboard/order/?id=B" });
    const two = buildReminders({
      ...base,
      orders: [{ trade_no: "B", status: 0, created_at: 5 }, { trade_no: "A", status: 0, created_at: 9 }],
    });
    // A second unpaid order changes the identifier, so a dismissed reminder shows again.
    expect(two[0]).toMatchObject({ id: "orders:A,B", values: { count: 2 }, textKey: "dashboard.reminders.unpaidMany", href: "/dashboard/order/?id=A" });
  });

  it("counts open tickets, status 1 too on PPanel, most recently updated first", () => {
    const tickets = [
      { id: 2, status: 0, updated_at: 1, subject: "old" },
      { id: 10, status: 1, updated_at: 9, subject: "new" },
    ];
    expect(buildReminders({ ...base, tickets })[0]).toMatchObject({ id: "tickets:2", detail: "old" });
    expect(buildReminders({ ...base, tickets, isPPanel: true })[0]).toMatchObject({ id: "tickets:2,10", detail: "new", href: "/dashboard/tickets/?id=10" });
  });

  it.each([
    [89, 100, null],
    [90, 100, null],
    [90.55, 100, { tone: "warning", percent: 90.6, state: "warning" }],
    [100, 100, { tone: "danger", percent: 100, state: "exhausted" }],
  ])("traffic %f of %f", (usedTotal, allowance, expected) => {
    const reminders = buildReminders({ ...base, subscription: { plan_id: 4, u: usedTotal, d: 0, transfer_enable: allowance, reset_day: 3 } });
    if (!expected) return expect(reminders).toEqual([]);
    expect(reminders[0]).toMatchObject({ tone: expected.tone, values: { percent: expected.percent }, id: `traffic:4:${allowance}:3:${expected.state}` });
  });

  it("offers a traffic reset only when the current plan is shown and has a reset price", () => {
    const subscription = { plan_id: 4, u: 95, d: 0, transfer_enable: 100 };
    expect(buildReminders({ ...base, subscription, plans: [{ id: 4, show: true, reset_price: 0 }] })[0]).toMatchObject({
      actionKey: "dashboard.reminders.buyReset",
      href: "/dashboard/plan/?id=4&cycle=reset_price",
    });
    for (const plans of [[{ id: 4, show: false, reset_price: 10 }], [{ id: 4, reset_price: null }], []]) {
      expect(buildReminders({ ...base, subscription, plans })[0]).toMatchObject({ actionKey: "dashboard.reminders.viewPlans", href: "/dashboard/plan/" });
    }
  });
});

function poller(overrides: Partial<PollerDeps> = {}) {
  let clock = 10_000;
  let release: () => void = () => {};
  const deps: PollerDeps = {
    now: () => clock,
    isHidden: () => false,
    isOnline: () => true,
    authData: () => "auth",
    subscriptionId: () => null,
    load: vi.fn(
      () =>
        new Promise<any>((resolve) => {
          release = () => resolve({ ...base, rawSubscription: { plan_id: 1 }, subscriptionId: null });
        }),
    ),
    onReminders: vi.fn(),
    onSubscription: vi.fn(),
    ...overrides,
  };
  return { p: new ReminderPoller(deps), deps, advance: (ms: number) => (clock += ms), release: () => release() };
}

describe("reminder poll", () => {
  it("runs one poll at a time and repeats once for a forced request during a run", async () => {
    const { p, deps, release } = poller();
    const first = p.request();
    expect(first).not.toBeNull();
    expect(p.request(true)).toBeNull();
    expect(p.request(true)).toBeNull();
    release();
    await first;
    expect(deps.load).toHaveBeenCalledTimes(2);
  });

  it("skips within 2.5 s of the last start unless forced", async () => {
    const { p, deps, advance, release } = poller();
    const run = p.request()!;
    release();
    await run;
    advance(2_499);
    expect(p.request()).toBeNull();
    advance(1);
    expect(p.request()).not.toBeNull();
    expect(deps.load).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["hidden", { isHidden: () => true }],
    ["offline", { isOnline: () => false }],
    ["signed out", { authData: () => null }],
  ])("skips while %s", (_, overrides) => {
    const { p, deps } = poller(overrides as Partial<PollerDeps>);
    expect(p.request(true)).toBeNull();
    expect(deps.load).not.toHaveBeenCalled();
  });

  it("drops a poll whose sign-in changed meanwhile and empties the list", async () => {
    let auth = "one";
    const { p, deps, release } = poller({ authData: () => auth });
    const run = p.request()!;
    auth = "two";
    release();
    await run;
    expect(deps.onReminders).toHaveBeenCalledWith([]);
    expect(deps.onSubscription).not.toHaveBeenCalled();
  });

  it("hands the subscription on only when the chosen subscription is unchanged", async () => {
    let chosen: string | null = null;
    const { p, deps, release } = poller({ subscriptionId: () => chosen });
    const run = p.request()!;
    chosen = "5";
    release();
    await run;
    expect(deps.onReminders).toHaveBeenCalledWith([]);
    expect(deps.onSubscription).not.toHaveBeenCalled();
  });
});
