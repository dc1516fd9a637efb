// The demo panel's in-memory account store: users with their plan and traffic, orders, tickets,
// notices and traffic logs. Nothing is written to disk; a restart starts over. Passwords are kept
// only as salted scrypt hashes.
import { randomBytes, randomUUID, scryptSync, timingSafeEqual } from "node:crypto";

export interface Plan {
  id: number;
  name: string;
  content: string;
  transfer_enable: number;
  month_price: number | null;
  quarter_price: number | null;
  half_year_price: number | null;
  year_price: number | null;
  two_year_price: number | null;
  three_year_price: number | null;
  onetime_price: number | null;
  reset_price: number | null;
  capacity_limit: number | null;
  show: number;
}

export interface User {
  id: number;
  email: string;
  salt: Buffer;
  hash: Buffer;
  token: string;
  subToken: string;
  planId: number | null;
  expiredAt: number | null;
  u: number;
  d: number;
  createdAt: number;
  balance: number;
}

export interface Order {
  tradeNo: string;
  userId: number;
  planId: number;
  period: string;
  total: number;
  // Taken off by a coupon when the order was created; `total` is what remains to pay.
  discount: number;
  status: number;
  createdAt: number;
  paidAt: number | null;
  payToken: string;
}

export interface TicketMessage {
  id: number;
  isMe: boolean;
  message: string;
  createdAt: number;
}

export interface Ticket {
  id: number;
  userId: number;
  subject: string;
  level: number;
  status: number;
  replyStatus: number;
  createdAt: number;
  updatedAt: number;
  messages: TicketMessage[];
}

const GiB = 1024 ** 3;
const now = () => Math.floor(Date.now() / 1000);

export const PERIOD_MONTHS: Record<string, number> = {
  month_price: 1,
  quarter_price: 3,
  half_year_price: 6,
  year_price: 12,
  two_year_price: 24,
  three_year_price: 36,
};

export const PLANS: Plan[] = [
  {
    id: 1,
    name: "Starter",
    content: JSON.stringify([
      { feature: "100 GB monthly traffic", support: true },
      { feature: "2 devices", support: true },
      { feature: "Streaming regions", support: false },
    ]),
    transfer_enable: 100 * GiB,
    month_price: 1500,
    quarter_price: 4000,
    half_year_price: null,
    year_price: 15000,
    two_year_price: null,
    three_year_price: null,
    onetime_price: null,
    reset_price: 500,
    capacity_limit: null,
    show: 1,
  },
  {
    id: 2,
    name: "Pro",
    content: JSON.stringify([
      { feature: "500 GB monthly traffic", support: true },
      { feature: "5 devices", support: true },
      { feature: "Streaming regions", support: true },
    ]),
    transfer_enable: 500 * GiB,
    month_price: 3000,
    quarter_price: 8100,
    half_year_price: 15000,
    year_price: 28800,
    two_year_price: null,
    three_year_price: null,
    onetime_price: null,
    reset_price: 1000,
    capacity_limit: 20,
    show: 1,
  },
  {
    id: 3,
    name: "Traffic pack 50 GB",
    content: "<p>One-time <b>50 GB</b> pack, valid until used.</p>",
    transfer_enable: 50 * GiB,
    month_price: null,
    quarter_price: null,
    half_year_price: null,
    year_price: null,
    two_year_price: null,
    three_year_price: null,
    onetime_price: 1200,
    reset_price: null,
    capacity_limit: null,
    show: 1,
  },
];

export interface Notice {
  id: number;
  title: string;
  content: string;
  show: number;
  popup: boolean;
  tags: string[];
  created_at: number;
}

// Notices: a plain one, two pop-ups (one by its flag, one only by the "弹窗" tag, written as HTML
// the way panels often do, with a script that must never run), and a hidden one.
const NOTICES: Notice[] = [
  { id: 1, title: "Welcome to the demo panel", content: "This panel runs on your own machine.\nNothing here is real.", show: 1, popup: false, tags: [], created_at: now() - 86400 },
  { id: 2, title: "Maintenance window", content: "Nodes restart every night at 04:00.", show: 1, popup: true, tags: [], created_at: now() - 3600 },
  {
    id: 4,
    title: "New nodes in Osaka",
    content: '<p>Two new nodes are online:</p><ul><li>Osaka 1</li><li>Osaka 2</li></ul><p>Try them <b>today</b>.<img src="x" onerror="window.__noticeScriptRan=true"></p><script>window.__noticeScriptRan=true</script>',
    show: 1,
    popup: false,
    tags: [" 弹窗 "],
    created_at: now() - 7200,
  },
  { id: 3, title: "Hidden notice", content: "Never shown.", show: 0, popup: false, tags: [], created_at: now() },
];

// Without pop-ups the same notices lose their pop-up flag and tag.
export function noticesFor(popups: boolean): Notice[] {
  return popups ? NOTICES : NOTICES.map((n) => ({ ...n, popup: false, tags: n.tags.filter((t) => t.trim() !== "弹窗") }));
}

// The demo coupon DEMO10 takes 10 % off (rounded down), as the coupon check announces.
export function couponDiscount(code: string, price: number): number {
  return code.trim().toUpperCase() === "DEMO10" ? Math.floor((price * 10) / 100) : 0;
}

function hashPassword(password: string, salt: Buffer): Buffer {
  return scryptSync(password, salt, 32);
}

export class AccountStore {
  readonly users = new Map<number, User>();
  readonly orders = new Map<string, Order>();
  readonly tickets = new Map<number, Ticket>();
  private nextUser = 1;
  private nextTicket = 1;
  private nextMessage = 1;

  findByEmail(email: string): User | undefined {
    const wanted = email.trim().toLowerCase();
    for (const user of this.users.values()) if (user.email === wanted) return user;
    return undefined;
  }

  findByToken(token: string): User | undefined {
    if (!token) return undefined;
    for (const user of this.users.values()) {
      if (user.token.length === token.length && timingSafeEqual(Buffer.from(user.token), Buffer.from(token))) return user;
    }
    return undefined;
  }

  findBySubscriptionToken(token: string): User | undefined {
    for (const user of this.users.values()) if (user.subToken === token) return user;
    return undefined;
  }

  register(email: string, password: string): User | "EMAIL_TAKEN" | "INVALID" {
    const address = email.trim().toLowerCase();
    if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(address) || password.length < 6) return "INVALID";
    if (this.findByEmail(address)) return "EMAIL_TAKEN";
    const salt = randomBytes(16);
    const user: User = {
      id: this.nextUser++,
      email: address,
      salt,
      hash: hashPassword(password, salt),
      token: randomBytes(24).toString("hex"),
      subToken: randomBytes(16).toString("hex"),
      planId: null,
      expiredAt: null,
      u: 0,
      d: 0,
      createdAt: now(),
      balance: 0,
    };
    this.users.set(user.id, user);
    return user;
  }

  checkPassword(user: User, password: string): boolean {
    const candidate = hashPassword(password, user.salt);
    return timingSafeEqual(candidate, user.hash);
  }

  setPassword(user: User, password: string): void {
    user.salt = randomBytes(16);
    user.hash = hashPassword(password, user.salt);
  }

  // A sign-in issues a fresh token; the previous one stops working.
  signIn(user: User): string {
    user.token = randomBytes(24).toString("hex");
    return user.token;
  }

  resetSubscription(user: User): void {
    user.subToken = randomBytes(16).toString("hex");
  }

  createOrder(user: User, plan: Plan, period: string, coupon = ""): Order {
    const price = (plan as unknown as Record<string, number | null>)[period];
    const discount = typeof price === "number" ? couponDiscount(coupon, price) : 0;
    const order: Order = {
      tradeNo: Date.now().toString() + randomBytes(4).toString("hex"),
      userId: user.id,
      planId: plan.id,
      period,
      total: typeof price === "number" ? Math.max(0, price - discount) : 0,
      discount,
      status: 0,
      createdAt: now(),
      paidAt: null,
      payToken: randomUUID(),
    };
    this.orders.set(order.tradeNo, order);
    return order;
  }

  // Paying applies the plan: a new period extends the expiry, a reset pack clears the traffic.
  completeOrder(order: Order): void {
    const user = this.users.get(order.userId);
    if (!user || order.status !== 0) return;
    order.status = 3;
    order.paidAt = now();
    if (order.period === "reset_price") {
      user.u = 0;
      user.d = 0;
      return;
    }
    const months = PERIOD_MONTHS[order.period] ?? 0;
    const start = user.planId === order.planId && user.expiredAt && user.expiredAt > now() ? user.expiredAt : now();
    user.planId = order.planId;
    user.expiredAt = order.period === "onetime_price" ? null : start + months * 30 * 86400;
  }

  ordersOf(user: User): Order[] {
    return [...this.orders.values()].filter((o) => o.userId === user.id).sort((a, b) => b.createdAt - a.createdAt);
  }

  openTicket(user: User, subject: string, level: number, message: string): Ticket {
    const t = now();
    const ticket: Ticket = {
      id: this.nextTicket++,
      userId: user.id,
      subject,
      level,
      status: 0,
      replyStatus: 0,
      createdAt: t,
      updatedAt: t,
      messages: [{ id: this.nextMessage++, isMe: true, message, createdAt: t }],
    };
    this.tickets.set(ticket.id, ticket);
    return ticket;
  }

  reply(ticket: Ticket, message: string, fromUser: boolean): void {
    const t = now();
    ticket.messages.push({ id: this.nextMessage++, isMe: fromUser, message, createdAt: t });
    ticket.updatedAt = t;
    ticket.replyStatus = fromUser ? 0 : 1;
  }

  ticketsOf(user: User): Ticket[] {
    return [...this.tickets.values()].filter((t) => t.userId === user.id).sort((a, b) => b.updatedAt - a.updatedAt);
  }

  trafficLog(user: User): { record_at: number; u: number; d: number; server_rate: string }[] {
    const day = 86400;
    const today = Math.floor(now() / day) * day;
    return Array.from({ length: 7 }, (_, i) => ({
      record_at: today - i * day,
      u: Math.round((user.u / 10) * (1 + (i % 3))),
      d: Math.round((user.d / 10) * (1 + (i % 2))),
      server_rate: i % 2 === 0 ? "1" : "1.5",
    }));
  }

  // The demo account: signed up, on the Pro plan, most of its traffic used, one unpaid order and
  // an open ticket, so every reminder of the dashboard has something to show.
  seedDemo(email: string, password: string): User {
    const user = this.register(email, password);
    if (typeof user === "string") throw new Error("the demo account could not be created: " + user);
    const pro = PLANS[1]!;
    user.planId = pro.id;
    user.expiredAt = now() + 20 * 86400;
    user.u = Math.round(pro.transfer_enable * 0.35);
    user.d = Math.round(pro.transfer_enable * 0.57);
    user.balance = 880;
    this.createOrder(user, PLANS[0]!, "month_price");
    const ticket = this.openTicket(user, "Cannot reach the Tokyo node", 1, "The Tokyo node times out since this morning.");
    this.reply(ticket, "We are looking into it. Please try the Singapore node meanwhile.", false);
    return user;
  }
}
