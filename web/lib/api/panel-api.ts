// The panel operations of the interface, one function each, in the classic and the PPanel form.
// The form is chosen at call time, after the client has initialised, from the deployment's board
// type. Answers are checked at this edge; a malformed answer fails with "Failed to load data",
// which the error mapper turns into the load-failure copy.
import { toUserMessage } from "../errors/error-mapper";
import { KEYS, readKey } from "../storage";
import { showPanelToast } from "../toast";
import { middlewareClient } from "./middleware-client";
import { panelForm, panelGet, panelJson, unwrapPPanel, type GetOptions } from "./panel-request";
import {
  adaptOrder,
  adaptPlans,
  adaptRegistrationConfig,
  adaptSubscription,
  adaptSubscriptionList,
  adaptTicket,
  adaptTicketDetail,
  adaptUser,
  asList,
  asRecord,
  chooseSubscriptionEntry,
  type ClassicOrder,
  type ClassicPlan,
  type ClassicTicket,
  type ClassicUser,
  type PPanelSubscriptionEntry,
  type SubscriptionRecord,
} from "./ppanel-adapters";

type Rec = Record<string, unknown>;
const MALFORMED = "Failed to load data";

async function ppanel(): Promise<boolean> {
  const client = middlewareClient();
  await client.init();
  return client.isPPanel();
}

function classicData(answer: unknown): unknown {
  return asRecord(answer).data;
}

function requireRecord(value: unknown): Rec {
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error(MALFORMED);
  return value as Rec;
}

function requireList(value: unknown): unknown[] {
  if (!Array.isArray(value)) throw new Error(MALFORMED);
  return value;
}

// A PPanel error travels inside a successful HTTP answer; it is shown like any other panel error.
async function ppanelGet<T = unknown>(path: string, options?: GetOptions, withCode = true): Promise<T> {
  const answer = await panelGet(path, options);
  try {
    return unwrapPPanel<T>(answer, withCode).data;
  } catch (error) {
    showPanelToast("error", toUserMessage(error));
    throw error;
  }
}

// ---- site and registration configuration

export async function getSiteConfig(options?: GetOptions): Promise<Rec> {
  if (await ppanel()) return requireRecord(await ppanelGet("/v1/common/site/config", options));
  return requireRecord(classicData(await panelGet("/guest/comm/config", options)));
}

export async function getRegistrationConfig(options?: GetOptions): Promise<Rec> {
  if (await ppanel()) return adaptRegistrationConfig(await ppanelGet("/v1/common/site/config", options));
  return requireRecord(classicData(await panelGet("/guest/comm/config", options)));
}

export async function getUserCommConfig(options?: GetOptions): Promise<Rec> {
  if (await ppanel()) return requireRecord(await ppanelGet("/v1/common/site/config", options));
  return requireRecord(classicData(await panelGet("/user/comm/config", options)));
}

// ---- sign-in and registration

export interface SignInResult {
  token: string;
  authData: string;
}

function classicSignIn(answer: unknown): SignInResult {
  const data = requireRecord(classicData(answer));
  if (typeof data.auth_data !== "string" || data.auth_data === "") throw new Error(MALFORMED);
  return { token: typeof data.token === "string" ? data.token : "", authData: data.auth_data };
}

function ppanelSignIn(data: unknown): SignInResult {
  const token = asRecord(data).token;
  if (typeof token !== "string" || token === "") throw new Error(MALFORMED);
  return { token, authData: token };
}

export async function login(email: string, password: string): Promise<SignInResult> {
  if (await ppanel()) return ppanelSignIn((await panelJson("/v1/auth/login", "POST", { email, password })).data);
  return classicSignIn(await panelForm("/passport/auth/login", { email, password }));
}

export const TELEPHONE_UNSUPPORTED = "This panel does not support telephone authentication";

export async function loginTelephone(telephone: string, areaCode: string, password: string): Promise<SignInResult> {
  if (!(await ppanel())) throw new Error(TELEPHONE_UNSUPPORTED);
  const answer = await panelJson("/v1/auth/login/telephone", "POST", {
    telephone,
    telephone_area_code: areaCode,
    password,
  });
  return ppanelSignIn(answer.data);
}

export interface Registration {
  email: string;
  password: string;
  emailCode?: string;
  inviteCode?: string;
}

export async function register(r: Registration): Promise<SignInResult> {
  if (await ppanel()) {
    const body: Rec = { email: r.email, password: r.password };
    if (r.emailCode) body.code = r.emailCode;
    if (r.inviteCode) body.invite = r.inviteCode;
    return ppanelSignIn((await panelJson("/v1/auth/register", "POST", body)).data);
  }
  return classicSignIn(
    await panelForm("/passport/auth/register", {
      email: r.email,
      password: r.password,
      email_code: r.emailCode,
      invite_code: r.inviteCode,
    }),
  );
}

export async function registerTelephone(
  telephone: string,
  areaCode: string,
  password: string,
  code: string,
  invite?: string,
): Promise<SignInResult> {
  if (!(await ppanel())) throw new Error(TELEPHONE_UNSUPPORTED);
  const body: Rec = { telephone, telephone_area_code: areaCode, password, code };
  if (invite) body.invite = invite;
  return ppanelSignIn((await panelJson("/v1/auth/register/telephone", "POST", body)).data);
}

export async function sendEmailCode(email: string): Promise<void> {
  if (await ppanel()) await panelJson("/v1/common/send_code", "POST", { email, type: 2 });
  else await panelForm("/passport/comm/sendEmailVerify", { email });
}

export async function sendSmsCode(telephone: string, areaCode: string): Promise<void> {
  if (!(await ppanel())) throw new Error(TELEPHONE_UNSUPPORTED);
  await panelJson("/v1/common/send_sms_code", "POST", { telephone, telephone_area_code: areaCode, type: 2 });
}

export async function resetPassword(email: string, emailCode: string, password: string): Promise<void> {
  if (await ppanel()) await panelJson("/v1/auth/reset", "POST", { email, password, code: emailCode });
  else await panelForm("/passport/auth/forget", { email, email_code: emailCode, password });
}

// ---- account

export async function getUserInfo(options?: GetOptions): Promise<ClassicUser | Rec> {
  if (await ppanel()) return adaptUser(await ppanelGet("/v1/public/user/info", options), readKey(KEYS.authEmail));
  return requireRecord(classicData(await panelGet("/user/info", options)));
}

export async function listPPanelSubscriptions(options?: GetOptions): Promise<PPanelSubscriptionEntry[]> {
  return adaptSubscriptionList(await ppanelGet("/v1/public/user/subscribe", options));
}

// The subscription record of the account (for PPanel: of the chosen subscription).
export async function getSubscribe(options?: GetOptions): Promise<SubscriptionRecord | Rec> {
  if (await ppanel()) {
    const [entries, site] = await Promise.all([
      listPPanelSubscriptions(options),
      ppanelGet("/v1/common/site/config", options).catch(() => null),
    ]);
    const entry = chooseSubscriptionEntry(entries, readKey(KEYS.ppanelSubscriptionId));
    if (!entry) throw new Error(MALFORMED);
    return adaptSubscription(entry, site, window.location.origin);
  }
  return requireRecord(classicData(await panelGet("/user/getSubscribe", options)));
}

export async function getTrafficLog(options?: GetOptions): Promise<unknown[]> {
  if (await ppanel()) return [];
  return requireList(classicData(await panelGet("/user/stat/getTrafficLog", options)));
}

export async function resetSecurity(options?: GetOptions): Promise<string> {
  if (await ppanel()) {
    const subscription = (await getSubscribe(options)) as SubscriptionRecord;
    return subscription.subscribe_url;
  }
  const data = classicData(await panelGet("/user/resetSecurity", options));
  if (typeof data !== "string") throw new Error(MALFORMED);
  return data;
}

export async function changePassword(oldPassword: string, newPassword: string): Promise<void> {
  if (await ppanel()) await panelJson("/v1/public/user/password", "PUT", { password: newPassword });
  else await panelForm("/user/changePassword", { old_password: oldPassword, new_password: newPassword });
}

export async function fetchNotices(options?: GetOptions): Promise<Rec[]> {
  const list = (await ppanel())
    ? asList(asRecord(await ppanelGet("/v1/public/announcement/list?page=1&size=100", options)).announcements)
    : requireList(classicData(await panelGet("/user/notice/fetch", options)));
  return list.map(asRecord).filter((n) => n.show !== 0 && n.show !== false);
}

// ---- plans and orders

export async function fetchPlans(options?: GetOptions): Promise<ClassicPlan[] | Rec[]> {
  if (await ppanel()) return adaptPlans(await ppanelGet("/v1/public/subscribe/list", options, false));
  return requireList(classicData(await panelGet("/user/plan/fetch", options))).map(asRecord);
}

export const PPANEL_COUPON_AT_ORDER = "PPanel validates coupons when an order is created";

export async function checkCoupon(code: string, planId: number | string): Promise<Rec> {
  if (await ppanel()) throw new Error(PPANEL_COUPON_AT_ORDER);
  return requireRecord(classicData(await panelForm("/user/coupon/check", { code, plan_id: planId })));
}

export interface NewOrder {
  planId: number | string;
  period: string;
  quantity?: number;
  couponCode?: string;
  payment?: number | string;
}

export async function saveOrder(order: NewOrder): Promise<string> {
  if (await ppanel()) {
    const answer = await panelJson("/v1/public/order/purchase", "POST", {
      subscribe_id: Number(order.planId),
      payment: order.payment,
      quantity: order.quantity ?? 1,
      coupon: order.couponCode || undefined,
    });
    const tradeNo = asRecord(answer.data).order_no;
    if (typeof tradeNo !== "string" || tradeNo === "") throw new Error(MALFORMED);
    return tradeNo;
  }
  const quantity = order.quantity && Number.isInteger(order.quantity) && order.quantity > 0 ? order.quantity : undefined;
  const data = classicData(
    await panelForm("/user/order/save", {
      plan_id: order.planId,
      period: order.period,
      quantity,
      coupon_code: order.couponCode,
    }),
  );
  if (typeof data !== "string" || data === "") throw new Error(MALFORMED);
  return data;
}

// The raw checkout answer; the order screen normalises it.
export async function checkoutOrder(tradeNo: string, method: number | string, token?: string): Promise<unknown> {
  if (await ppanel()) {
    return (await panelJson("/v2/public/orders/" + encodeURIComponent(tradeNo) + "/checkout", "POST", {})).data;
  }
  return panelForm("/user/order/checkout", { trade_no: tradeNo, method, token });
}

export async function getPaymentMethods(options?: GetOptions): Promise<Rec[]> {
  if (await ppanel()) return asList(asRecord(await ppanelGet("/v1/public/payment/methods", options)).list).map(asRecord);
  const data = classicData(await panelGet("/user/order/getPaymentMethod", options));
  if (!Array.isArray(data)) throw new Error("INVALID_PAYMENT_METHODS");
  return data
    .map(asRecord)
    .filter((m) => Number.isInteger(Number(m.id)) && Number(m.id) > 0)
    .map((m) => ({ ...m, id: Number(m.id) }));
}

export async function fetchOrders(options?: GetOptions, page = 1): Promise<{ list: (ClassicOrder | Rec)[]; total: number | null }> {
  if (await ppanel()) {
    const data = asRecord(await ppanelGet("/v1/public/order/list?page=" + page + "&size=100", options, false));
    const total = typeof data.total === "number" && Number.isInteger(data.total) ? data.total : null;
    return { list: asList(data.list).map(adaptOrder), total };
  }
  const list = requireList(classicData(await panelGet("/user/order/fetch", options))).map(asRecord);
  return { list, total: list.length };
}

export async function getOrderDetail(tradeNo: string, options?: GetOptions): Promise<ClassicOrder | Rec> {
  if (await ppanel()) {
    return adaptOrder(await ppanelGet("/v1/public/order/detail?order_no=" + encodeURIComponent(tradeNo), options));
  }
  return requireRecord(classicData(await panelGet("/user/order/detail?trade_no=" + encodeURIComponent(tradeNo), options)));
}

export async function checkOrder(tradeNo: string, options?: GetOptions): Promise<number> {
  if (await ppanel()) return (await getOrderDetail(tradeNo, options)).status as number;
  const data = classicData(await panelGet("/user/order/check?trade_no=" + encodeURIComponent(tradeNo), options));
  if (typeof data !== "number") throw new Error(MALFORMED);
  return data;
}

export async function cancelOrder(tradeNo: string): Promise<void> {
  if (await ppanel()) await panelJson("/v1/public/order/close", "POST", { orderNo: tradeNo });
  else await panelForm("/user/order/cancel", { trade_no: tradeNo });
}

export async function getStripePublicKey(methodId: number | string): Promise<string> {
  if (await ppanel()) throw new Error("Stripe card payment is unavailable on this panel or page. Choose another payment method.");
  const data = classicData(await panelForm("/user/comm/getStripePublicKey", { id: methodId }));
  if (typeof data !== "string") throw new Error(MALFORMED);
  return data;
}

// ---- tickets

export async function fetchTickets(options?: GetOptions): Promise<(ClassicTicket | Rec)[]> {
  if (await ppanel()) {
    return asList(asRecord(await ppanelGet("/v1/public/ticket/list?page=1&size=100", options, false)).list).map(adaptTicket);
  }
  return requireList(classicData(await panelGet("/user/ticket/fetch", options))).map(asRecord);
}

export async function getTicket(id: number | string, options?: GetOptions): Promise<Rec> {
  if (await ppanel()) {
    return adaptTicketDetail(await ppanelGet("/v1/public/ticket/detail?id=" + encodeURIComponent(String(id)), options));
  }
  return requireRecord(classicData(await panelGet("/user/ticket/fetch?id=" + encodeURIComponent(String(id)), options)));
}

export async function saveTicket(subject: string, level: number, message: string): Promise<void> {
  if (await ppanel()) await panelJson("/v1/public/ticket/", "POST", { title: subject, description: message });
  else await panelForm("/user/ticket/save", { subject, level, message });
}

export async function replyTicket(id: number | string, message: string): Promise<Rec> {
  if (await ppanel()) {
    const answer = await panelJson("/v1/public/ticket/follow", "POST", { ticket_id: Number(id), content: message, from: "user" });
    return asRecord(answer.data);
  }
  return asRecord(await panelForm("/user/ticket/reply", { id, message }));
}

export async function closeTicket(id: number | string): Promise<void> {
  if (await ppanel()) await panelJson("/v1/public/ticket/", "PUT", { id: Number(id), status: 2 });
  else await panelForm("/user/ticket/close", { id });
}
