// The PPanel API under /v1 (and the one /v2 checkout route). JSON bodies in, `{code, msg, data}`
// answers out; some times are given in milliseconds, as real PPanel boards do.
import type { Panel, PanelAnswer, PanelRequest } from "./panel-context.js";
import { authUser } from "./panel-context.js";
import { parseJsonBody } from "./http.js";
import { PLANS, type Order, type Ticket, type User } from "./store.js";
import { PAYMENT_METHODS } from "./classic.js";

const reply = (data: unknown, msg = "success"): PanelAnswer => ({ status: 200, value: { code: 200, msg, data } });
const refuse = (code: number, msg: string): PanelAnswer => ({ status: 200, value: { code, msg } });

const STATUS_TO_PPANEL: Record<number, number> = { 0: 1, 1: 2, 2: 3, 3: 5 };

function siteConfig(panel: Panel) {
  return {
    site: { site_name: "Orvalo Demo (PPanel)" },
    verify_code: { email: false },
    invite: { force: false },
    auth: { mobile: { enable: false, enable_whitelist: false, whitelist: [] } },
    subscribe: { subscribe_domain: panel.origin(), subscribe_path: "/s" },
    currency: { currency_unit: "CNY", currency_symbol: "¥" },
  };
}

function plansList() {
  return PLANS.filter((p) => p.month_price !== null).map((p) => ({
    id: p.id,
    name: p.name,
    description: p.content,
    unit_price: p.month_price,
    unit_time: "Month",
    discount: [
      { quantity: 3, discount: 90 },
      { quantity: 12, discount: 80 },
    ],
    traffic: p.transfer_enable,
    inventory: p.capacity_limit ?? -1,
    show: true,
    sell: true,
  }));
}

function ppanelOrder(order: Order) {
  return {
    order_no: order.tradeNo,
    status: STATUS_TO_PPANEL[order.status] ?? 3,
    type: 1,
    amount: order.total,
    discount: order.discount,
    subscribe_id: order.planId,
    quantity: 1,
    created_at: order.createdAt * 1000,
    updated_at: (order.paidAt ?? order.createdAt) * 1000,
    payment: { id: 1, name: "Demo pay", platform: "demo", fee_amount: 0, fee_percent: 0 },
  };
}

function ppanelTicket(ticket: Ticket, withFollow: boolean) {
  return {
    id: ticket.id,
    title: ticket.subject,
    description: ticket.messages[0]?.message ?? "",
    status: ticket.status === 0 ? (ticket.replyStatus === 1 ? 2 : 1) : 4,
    created_at: ticket.createdAt * 1000,
    updated_at: ticket.updatedAt * 1000,
    ...(withFollow
      ? { follow: ticket.messages.map((m) => ({ id: m.id, ticket_id: ticket.id, from: m.isMe ? "user" : "admin", content: m.message, created_at: m.createdAt * 1000 })) }
      : {}),
  };
}

function subscriptions(user: User) {
  if (user.planId === null) return [];
  const plan = PLANS.find((p) => p.id === user.planId)!;
  return [
    {
      id: 100 + user.id,
      subscribe_id: plan.id,
      subscribe: { id: plan.id, name: plan.name, device_limit: 5 },
      status: user.expiredAt === null || user.expiredAt > Date.now() / 1000 ? 1 : 2,
      token: user.subToken,
      expire_time: (user.expiredAt ?? 0) * 1000,
      upload: user.u,
      download: user.d,
      traffic: plan.transfer_enable,
      // The next traffic reset: nine and a half days away (PPanel gives times in milliseconds).
      reset_time: Date.now() + 9.5 * 86400_000,
    },
  ];
}

export function handlePPanel(panel: Panel, req: PanelRequest): PanelAnswer | null {
  const body = parseJsonBody(req.bodyText);
  const text = (name: string) => (typeof body[name] === "string" ? (body[name] as string) : "");
  const path = req.panelPath;
  const store = panel.store;

  if (path === "/v1/common/site/config") return reply(siteConfig(panel));
  if (path.startsWith("/v1/auth/") || path === "/v1/common/send_code" || path === "/v1/common/send_sms_code") {
    if (panel.captchaRequired() && !panel.capTokenValid(String(req.headers["x-cap-token"] ?? ""))) return { status: 403, value: { error: "NEED_CAPTCHA" } };
    switch (path) {
      case "/v1/auth/login": {
        const user = store.findByEmail(text("email"));
        if (!user || !store.checkPassword(user, text("password"))) return refuse(40004, "Incorrect email or password");
        return reply({ token: store.signIn(user) });
      }
      case "/v1/auth/register": {
        const user = store.register(text("email"), text("password"));
        if (user === "EMAIL_TAKEN") return refuse(40005, "Email already registered");
        if (user === "INVALID") return refuse(40002, "Invalid email or password too short");
        return reply({ token: store.signIn(user) });
      }
      case "/v1/auth/reset": {
        const user = store.findByEmail(text("email"));
        if (!user || !panel.checkCode(text("email"), text("code"))) return refuse(40003, "Verification code error");
        store.setPassword(user, text("password"));
        return reply(null);
      }
      case "/v1/common/send_code":
        panel.sendCode(text("email"));
        return reply(null);
      default:
        return refuse(40010, "Telephone accounts are not enabled on this panel");
    }
  }

  const isPublic = path.startsWith("/v1/public/") || path.startsWith("/v2/public/");
  if (!isPublic) return null;
  const user = authUser(panel, req.headers);
  if (!user) return { status: 401, value: { code: 401, msg: "Unauthorized" } };

  const checkout = /^\/v2\/public\/orders\/([^/]+)\/checkout$/.exec(path);
  if (checkout) {
    const order = store.orders.get(decodeURIComponent(checkout[1]!));
    if (!order || order.userId !== user.id || order.status !== 0) return refuse(40020, "Order cannot be paid");
    return reply({ payment: { type: "url", checkout_url: panel.origin() + "/pay/" + order.tradeNo + "?t=" + order.payToken } });
  }

  switch (`${req.method} ${path}`) {
    case "GET /v1/public/user/info":
      return reply({ id: user.id, balance: user.balance, commission: 0, created_at: user.createdAt * 1000, enable: true, avatar: "" });
    case "GET /v1/public/user/subscribe":
      return reply({ list: subscriptions(user), total: subscriptions(user).length });
    case "PUT /v1/public/user/password":
      if (text("password").length < 6) return refuse(40002, "Password too short");
      store.setPassword(user, text("password"));
      return reply(null);
    case "GET /v1/public/announcement/list":
      return reply({ announcements: panel.notices().map((n) => ({ ...n, show: n.show === 1, created_at: n.created_at * 1000 })), total: panel.notices().length });
    case "GET /v1/public/subscribe/list":
      return reply({ list: plansList(), total: plansList().length });
    case "GET /v1/public/payment/methods":
      return reply({ list: PAYMENT_METHODS.map((m) => ({ id: m.id, name: m.name, platform: m.payment, icon: "", fee_mode: 0 })) });
    case "POST /v1/public/order/purchase": {
      const plan = PLANS.find((p) => p.id === Number(body.subscribe_id));
      const quantity = Number(body.quantity ?? 1);
      const period = ({ 1: "month_price", 3: "quarter_price", 12: "year_price" } as Record<number, string>)[quantity];
      if (!plan || !period || typeof (plan as unknown as Record<string, unknown>)[period] !== "number") return refuse(40021, "This plan cannot be bought for that period");
      return reply({ order_no: store.createOrder(user, plan, period, text("coupon")).tradeNo });
    }
    case "GET /v1/public/order/list": {
      const page = Math.max(1, Number(req.query.get("page") ?? 1));
      const size = Math.min(100, Math.max(1, Number(req.query.get("size") ?? 100)));
      const orders = store.ordersOf(user);
      return reply({ list: orders.slice((page - 1) * size, page * size).map(ppanelOrder), total: orders.length });
    }
    case "GET /v1/public/order/detail": {
      const order = store.orders.get(req.query.get("order_no") ?? "");
      return order && order.userId === user.id ? reply(ppanelOrder(order)) : refuse(40022, "Order not found");
    }
    case "POST /v1/public/order/close": {
      const order = store.orders.get(text("orderNo"));
      if (!order || order.userId !== user.id || order.status !== 0) return refuse(40023, "Order cannot be closed");
      order.status = 2;
      return reply(null);
    }
    case "GET /v1/public/ticket/list": {
      const list = store.ticketsOf(user).map((t) => ppanelTicket(t, false));
      return reply({ list, total: list.length });
    }
    case "GET /v1/public/ticket/detail": {
      const ticket = store.tickets.get(Number(req.query.get("id")));
      return ticket && ticket.userId === user.id ? reply(ppanelTicket(ticket, true)) : refuse(40030, "Ticket not found");
    }
    case "POST /v1/public/ticket/":
      if (!text("title").trim() || !text("description").trim()) return refuse(40031, "Title and description are required");
      store.openTicket(user, text("title").trim(), 0, text("description").trim());
      return reply(null);
    case "PUT /v1/public/ticket/": {
      const ticket = store.tickets.get(Number(body.id));
      if (!ticket || ticket.userId !== user.id) return refuse(40030, "Ticket not found");
      ticket.status = 1;
      return reply(null);
    }
    case "POST /v1/public/ticket/follow": {
      const ticket = store.tickets.get(Number(body.ticket_id));
      if (!ticket || ticket.userId !== user.id || ticket.status !== 0) return refuse(40032, "Ticket is closed");
      store.reply(ticket, text("content"), true);
      return reply(null);
    }
    default:
      return null;
  }
}
