// The classic (Xboard-style) panel API under /guest, /passport and /user. Form bodies in,
// `{data}` or `{message}` answers out.
import type { Panel, PanelAnswer, PanelRequest } from "./panel-context.js";
import { authUser, ok } from "./panel-context.js";
import { PLANS, type Order, type Ticket, type User } from "./store.js";

const fail = (status: number, message: string): PanelAnswer => ({ status, value: { message } });

export function classicUserInfo(user: User) {
  return {
    email: user.email,
    transfer_enable: PLANS.find((p) => p.id === user.planId)?.transfer_enable ?? 0,
    last_login_at: Math.floor(Date.now() / 1000),
    created_at: user.createdAt,
    banned: 0,
    remind_expire: 1,
    remind_traffic: 1,
    balance: user.balance,
    commission_balance: 0,
    plan_id: user.planId,
    uuid: user.subToken,
    avatar_url: "",
  };
}

export function classicSubscription(panel: Panel, user: User) {
  const plan = PLANS.find((p) => p.id === user.planId) ?? null;
  return {
    plan_id: user.planId,
    token: user.subToken,
    expired_at: user.expiredAt,
    u: user.u,
    d: user.d,
    transfer_enable: plan?.transfer_enable ?? 0,
    subscribe_url: panel.origin() + "/s/" + user.subToken,
    reset_day: 12,
    next_reset_at: null,
    device_limit: 5,
    plan: plan ? { id: plan.id, name: plan.name } : null,
  };
}

export function classicOrder(order: Order) {
  const plan = PLANS.find((p) => p.id === order.planId)!;
  return {
    trade_no: order.tradeNo,
    status: order.status,
    type: order.period === "reset_price" ? 4 : 1,
    total_amount: order.total,
    discount_amount: order.discount,
    surplus_amount: 0,
    balance_amount: 0,
    handling_amount: 0,
    refund_amount: 0,
    period: order.period,
    plan_id: order.planId,
    plan: { id: plan.id, name: plan.name, content: plan.content },
    payment_id: 1,
    created_at: order.createdAt,
    paid_at: order.paidAt,
  };
}

function classicTicket(ticket: Ticket, withMessages: boolean) {
  const base = {
    id: ticket.id,
    subject: ticket.subject,
    level: ticket.level,
    status: ticket.status,
    reply_status: ticket.replyStatus,
    created_at: ticket.createdAt,
    updated_at: ticket.updatedAt,
  };
  if (!withMessages) return base;
  return {
    ...base,
    message: ticket.messages.map((m) => ({ id: m.id, ticket_id: ticket.id, is_me: m.isMe, message: m.message, created_at: m.createdAt })),
  };
}

export const PAYMENT_METHODS = [{ id: 1, name: "Demo pay", payment: "demo", icon: null, fee_mode: 0, handling_fee_fixed: 0, handling_fee_percent: 0 }];

export function handleClassic(panel: Panel, req: PanelRequest): PanelAnswer | null {
  const form = new URLSearchParams(req.bodyText);
  const field = (name: string) => form.get(name) ?? "";
  const path = req.panelPath;
  const store = panel.store;

  if (path === "/guest/comm/config" && req.method === "GET") {
    return ok({ data: { is_email_verify: 0, is_invite_force: 0, email_whitelist_suffix: [], tos_url: "", is_recaptcha: 0 } });
  }
  if (path.startsWith("/passport/")) {
    if (panel.captchaRequired() && !panel.capTokenValid(String(req.headers["x-cap-token"] ?? ""))) return fail(403, "NEED_CAPTCHA");
    if (path === "/passport/auth/login") {
      const user = store.findByEmail(field("email"));
      if (!user || !store.checkPassword(user, field("password"))) return fail(400, "邮箱或密码错误");
      const token = store.signIn(user);
      return ok({ data: { token, auth_data: "Bearer " + token, is_admin: 0 } });
    }
    if (path === "/passport/auth/register") {
      const user = store.register(field("email"), field("password"));
      if (user === "EMAIL_TAKEN") return fail(400, "邮箱已被使用");
      if (user === "INVALID") return fail(422, "邮箱格式不正确或密码太短");
      const token = store.signIn(user);
      return ok({ data: { token, auth_data: "Bearer " + token, is_admin: 0 } });
    }
    if (path === "/passport/comm/sendEmailVerify") {
      panel.sendCode(field("email"));
      return ok({ data: true, message: "验证码已发送" });
    }
    if (path === "/passport/auth/forget") {
      const user = store.findByEmail(field("email"));
      if (!user || !panel.checkCode(field("email"), field("email_code"))) return fail(400, "邮箱验证码有误");
      store.setPassword(user, field("password"));
      return ok({ data: true });
    }
    return null;
  }
  if (!path.startsWith("/user/")) return null;

  const user = authUser(panel, req.headers);
  if (!user) return fail(401, "未登录或登陆已过期");

  switch (path) {
    case "/user/info":
      return ok({ data: classicUserInfo(user) });
    case "/user/getSubscribe":
      return ok({ data: classicSubscription(panel, user) });
    case "/user/stat/getTrafficLog":
      return ok({ data: store.trafficLog(user) });
    case "/user/resetSecurity":
      store.resetSubscription(user);
      return ok({ data: panel.origin() + "/s/" + user.subToken });
    case "/user/changePassword":
      if (!store.checkPassword(user, field("old_password"))) return fail(400, "旧密码有误");
      store.setPassword(user, field("new_password"));
      return ok({ data: true });
    case "/user/notice/fetch":
      return ok({ data: panel.notices(), total: panel.notices().length });
    case "/user/plan/fetch":
      return ok({ data: PLANS });
    case "/user/comm/config":
      return ok({ data: { currency: "CNY", currency_symbol: "¥", is_telegram: 0 } });
    case "/user/comm/getStripePublicKey":
      return fail(400, "该支付方式不可用");
    case "/user/coupon/check":
      if (field("code").toUpperCase() === "DEMO10") return ok({ data: { type: 2, value: 10, name: "DEMO10" } });
      return fail(400, "优惠券无效");
    case "/user/order/getPaymentMethod":
      return ok({ data: PAYMENT_METHODS });
    case "/user/order/fetch":
      return ok({ data: store.ordersOf(user).map(classicOrder) });
    case "/user/order/save": {
      const plan = PLANS.find((p) => String(p.id) === field("plan_id"));
      const period = field("period");
      const price = plan ? (plan as unknown as Record<string, number | null>)[period] : null;
      if (!plan || typeof price !== "number") return fail(400, "该订阅周期无法购买");
      return ok({ data: store.createOrder(user, plan, period, field("coupon_code")).tradeNo });
    }
    default:
      break;
  }

  const order = store.orders.get(field("trade_no") || req.query.get("trade_no") || "");
  const mine = order && order.userId === user.id ? order : undefined;
  switch (path) {
    case "/user/order/detail":
      return mine ? ok({ data: classicOrder(mine) }) : fail(400, "订单不存在");
    case "/user/order/check":
      return mine ? ok({ data: mine.status }) : fail(400, "订单不存在");
    case "/user/order/cancel":
      if (!mine || mine.status !== 0) return fail(400, "订单无法取消");
      mine.status = 2;
      return ok({ data: true });
    case "/user/order/checkout":
      if (!mine || mine.status !== 0) return fail(400, "订单无法支付");
      if (mine.total <= 0) {
        store.completeOrder(mine);
        return ok({ type: -1, data: true });
      }
      return ok({ type: 1, data: panel.origin() + "/pay/" + mine.tradeNo + "?t=" + mine.payToken });
    default:
      break;
  }

  const ticketId = Number(field("id") || req.query.get("id") || NaN);
  const ticket = store.tickets.get(ticketId);
  const own = ticket && ticket.userId === user.id ? ticket : undefined;
  switch (path) {
    case "/user/ticket/fetch":
      if (req.query.has("id")) return own ? ok({ data: classicTicket(own, true) }) : fail(400, "工单不存在");
      return ok({ data: store.ticketsOf(user).map((t) => classicTicket(t, false)) });
    case "/user/ticket/save":
      if (!field("subject").trim() || !field("message").trim()) return fail(422, "主题和内容不能为空");
      store.openTicket(user, field("subject").trim(), Number(field("level")) || 0, field("message").trim());
      return ok({ data: true });
    case "/user/ticket/reply":
      if (!own || own.status !== 0) return fail(400, "工单已关闭");
      store.reply(own, field("message"), true);
      return ok({ data: true });
    case "/user/ticket/close":
      if (!own) return fail(400, "工单不存在");
      own.status = 1;
      return ok({ data: true });
    default:
      return null;
  }
}
