// Every request function of the interface, in both panel forms, against the demo panel.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import * as api from "../../lib/api/panel-api";
import { loadDeploymentConfig } from "../../lib/api/deployment";
import { MiddlewareClient, setMiddlewareClient } from "../../lib/api/middleware-client";
import { setAuth } from "../../lib/auth";
import { KEYS } from "../../lib/storage";
import { panelFetcher, rawFetch, startPanel, type DemoPanel } from "./demo-panel-fetcher";

const PASSWORD = "api-e2e-password";

describe.each(["xboard", "ppanel"])("request functions on a %s board", (board) => {
  let panel: DemoPanel;
  beforeAll(async () => {
    panel = await startPanel(["--board", board, "--no-proxies"], PASSWORD);
  });
  afterAll(() => panel.close());
  beforeEach(() => {
    localStorage.clear();
    vi.spyOn(console, "error").mockImplementation(() => {});
    setMiddlewareClient(new MiddlewareClient({ ...loadDeploymentConfig(), middlewareUrl: panel.origin }, { fetcher: panelFetcher(panel) }));
  });

  async function signIn() {
    const result = await api.login("demo@orvalo.test", PASSWORD);
    setAuth(result.token, result.authData, "demo@orvalo.test");
    return result;
  }

  it("signs in, and refuses a wrong password with the panel's message", async () => {
    const result = await signIn();
    expect(result.authData).toBe(board === "ppanel" ? result.token : "Bearer " + result.token);
    await expect(api.login("demo@orvalo.test", "wrong")).rejects.toThrow(board === "ppanel" ? "Incorrect email or password" : "HTTP 400: 邮箱或密码错误");
  });

  it("reads the account, the subscription and a working configuration link", async () => {
    await signIn();
    expect((await api.getUserInfo()).email).toBe("demo@orvalo.test");
    const subscription = (await api.getSubscribe()) as Record<string, any>;
    expect(subscription.plan_id).toBe(2);
    expect(subscription.transfer_enable).toBeGreaterThan(0);
    expect(subscription.u + subscription.d).toBeGreaterThan(0);
    const link = new URL(subscription.subscribe_url);
    expect(link.origin).toBe(panel.origin);
    const yaml = await rawFetch(panel, link.pathname + link.search, "GET", {}, null);
    expect(yaml.status).toBe(200);
    expect(yaml.body.toString()).toContain("proxy-groups:");
  });

  it("lists plans with prices, notices without hidden ones, orders, tickets and payment methods", async () => {
    await signIn();
    const plans = (await api.fetchPlans()) as Record<string, any>[];
    expect(plans.length).toBeGreaterThan(0);
    expect(plans[0]!.month_price).toBe(1500);
    if (board === "ppanel") expect(plans[0]!.quarter_price).toBe(4050);
    const notices = await api.fetchNotices();
    expect(notices.map((n) => n.id)).toEqual([1, 2, 4]);
    const orders = await api.fetchOrders();
    expect(orders.list.filter((o) => o.status === 0)).toHaveLength(1);
    const tickets = await api.fetchTickets();
    expect(tickets).toHaveLength(1);
    const ticket = await api.getTicket(tickets[0]!.id as number);
    expect((ticket.message as { is_me: boolean }[]).map((m) => m.is_me)).toEqual([true, false]);
    expect((await api.getPaymentMethods())[0]).toMatchObject({ id: 1 });
    expect(await api.getTrafficLog()).toHaveLength(board === "ppanel" ? 0 : 7);
  });

  it("creates, checks out and cancels orders", async () => {
    await signIn();
    const tradeNo = await api.saveOrder({ planId: 1, period: "quarter_price", quantity: board === "ppanel" ? 3 : undefined, payment: 1 });
    const detail = await api.getOrderDetail(tradeNo);
    expect(detail).toMatchObject({ trade_no: tradeNo, status: 0 });
    const checkout = (await api.checkoutOrder(tradeNo, 1)) as Record<string, any>;
    const url = board === "ppanel" ? checkout.payment.checkout_url : checkout.data;
    expect(url).toContain("/pay/" + tradeNo);
    await api.cancelOrder(tradeNo);
    expect(await api.checkOrder(tradeNo)).toBe(2);
  });

  it("opens, answers and closes tickets", async () => {
    await signIn();
    await api.saveTicket("Speed", 1, "Slow tonight");
    const created = (await api.fetchTickets()).find((t) => t.subject === "Speed")!;
    await api.replyTicket(created.id as number, "Still slow");
    expect(((await api.getTicket(created.id as number)).message as unknown[]).length).toBe(2);
    await api.closeTicket(created.id as number);
    expect((await api.fetchTickets()).find((t) => t.id === created.id)!.status).not.toBe(0);
  });

  it("clears the sign-in when the panel no longer knows it", async () => {
    setAuth("stale", board === "ppanel" ? "stale" : "Bearer stale", "x@y.z");
    await expect(api.getUserInfo()).rejects.toThrow("HTTP 401");
    expect(localStorage.getItem(KEYS.authData)).toBeNull();
  });

  it("refuses telephone sign-in on classic boards and registers by e-mail", async () => {
    if (board !== "ppanel") await expect(api.loginTelephone("1", "86", "x")).rejects.toThrow("This panel does not support telephone authentication");
    const result = await api.register({ email: `new-${board}@orvalo.test`, password: "fresh-pass" });
    expect(result.authData.length).toBeGreaterThan(10);
  });
});
