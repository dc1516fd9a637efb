import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connect } from "node:net";
import { existsSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { Cap } from "../src/cap.js";
import type { DemoPanel } from "../src/server.js";
import { mappedPath, PASSWORD, readSealed, send, signed, startPanel } from "./client.js";

const form = (fields: Record<string, string>) => new URLSearchParams(fields).toString();
const formHeaders = { "Content-Type": "application/x-www-form-urlencoded" };

describe("classic board", () => {
  let panel: DemoPanel;
  beforeAll(async () => {
    panel = await startPanel(["--board", "xboard"]);
  });
  afterAll(() => panel.close());

  it("creates a private CA directory and serves health over HTTPS", async () => {
    expect(statSync(dirname(panel.caFile)).mode & 0o777).toBe(0o700);
    expect(statSync(join(dirname(panel.caFile), "server.key")).mode & 0o777).toBe(0o600);
    expect(existsSync(join(dirname(panel.caFile), "ca.key"))).toBe(false);
    const reply = await send(panel, "GET", "/health");
    expect(reply.status).toBe(200);
    expect(JSON.parse(reply.body.toString())).toEqual({ status: "ok" });
  });

  it("hands the configuration and route map only to the right map token, enciphered", async () => {
    expect((await send(panel, "GET", "/_proxy/config", { "X-Map-Token": "wrong" })).status).toBe(403);
    expect((await send(panel, "GET", "/_proxy/map")).status).toBe(403);
    const config = await send(panel, "GET", "/_proxy/config", { "X-Map-Token": panel.settings.mapToken });
    expect(config.headers["content-type"]).toContain("octet-stream");
    expect(readSealed(panel, config)).toMatchObject({ boardType: "Xboard", protocolVersion: 3, commerceAvailable: true });
    const map = readSealed(panel, await send(panel, "GET", "/_proxy/map", { "X-Map-Token": panel.settings.mapToken }));
    expect(Object.values(map)).toContain("/passport/auth/login");
    expect(Object.keys(map).some((k) => k.includes("{trade_no}"))).toBe(true);
  });

  it("publishes the transport policy to the map token holder", async () => {
    expect((await send(panel, "GET", "/_proxy/app-transport")).status).toBe(403);
    const policy = JSON.parse((await send(panel, "GET", "/_proxy/app-transport", { "x-map-token": panel.settings.mapToken })).body.toString());
    expect(policy).toMatchObject({ enabled: true, revision: 1 });
    expect(policy.node_input).toContain(`port: ${panel.proxies.socksPort}`);
  });

  it("signs in, reads the account and the subscription through mapped, signed requests", async () => {
    const login = await signed(panel, "POST", mappedPath(panel, "/passport/auth/login"), {
      body: form({ email: "demo@orvalo.test", password: PASSWORD }),
      headers: formHeaders,
    });
    expect(login.status).toBe(200);
    const { data } = readSealed(panel, login);
    expect(data.auth_data).toMatch(/^Bearer [0-9a-f]{48}$/);

    const info = readSealed(panel, await signed(panel, "GET", mappedPath(panel, "/user/info"), { headers: { Authorization: data.auth_data } }));
    expect(info.data.email).toBe("demo@orvalo.test");

    const sub = readSealed(panel, await signed(panel, "GET", mappedPath(panel, "/user/getSubscribe"), { headers: { Authorization: data.auth_data } }));
    expect(sub.data.subscribe_url.startsWith(panel.origin + "/s/")).toBe(true);
    const yaml = await send(panel, "GET", new URL(sub.data.subscribe_url).pathname);
    expect(yaml.status).toBe(200);
    expect(yaml.headers["subscription-userinfo"]).toMatch(/^upload=\d+; download=\d+; total=\d+; expire=\d+$/);
    const text = yaml.body.toString();
    expect(text).toContain("type: socks5");
    expect(text).toContain("type: ss");
    expect(text).toContain(`port: ${panel.proxies.ssPort}`);
  });

  it("refuses a wrong password, a missing sign-in and an unknown path", async () => {
    const bad = await signed(panel, "POST", mappedPath(panel, "/passport/auth/login"), { body: form({ email: "demo@orvalo.test", password: "nope" }) });
    expect(bad.status).toBe(400);
    expect((await signed(panel, "GET", mappedPath(panel, "/user/info"))).status).toBe(401);
    expect((await signed(panel, "GET", "/guest/not-there")).status).toBe(404);
  });

  it.each([
    ["a wrong signing key", { token: "another-token" }, "SIGNATURE_INVALID"],
    ["an old timestamp", { timestamp: new Date(Date.now() - 10 * 60 * 1000).toISOString() }, "TIMESTAMP_INVALID"],
  ])("refuses %s", async (_, options, code) => {
    const reply = await signed(panel, "GET", mappedPath(panel, "/guest/comm/config"), options);
    expect(reply.status).toBe(403);
    expect(JSON.parse(reply.body.toString())).toEqual({ error: code });
  });

  it("refuses a replayed nonce and unsigned requests", async () => {
    const path = mappedPath(panel, "/guest/comm/config");
    expect((await signed(panel, "GET", path, { nonce: "n-1" })).status).toBe(200);
    const again = await signed(panel, "GET", path, { nonce: "n-1" });
    expect(JSON.parse(again.body.toString())).toEqual({ error: "NONCE_REPLAYED" });
    expect(JSON.parse((await send(panel, "GET", path)).body.toString())).toEqual({ error: "SIGNATURE_MISSING" });
  });

  it("runs an order from creation through the payment page", async () => {
    const email = "buyer@orvalo.test";
    const reg = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/passport/auth/register"), { body: form({ email, password: "buyer-pass" }) }));
    const auth = { Authorization: reg.data.auth_data };
    const trade = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/user/order/save"), { headers: auth, body: form({ plan_id: "1", period: "month_price" }) })).data;
    const checkout = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/user/order/checkout"), { headers: auth, body: form({ trade_no: trade, method: "1" }) }));
    expect(checkout.type).toBe(1);
    const url = new URL(checkout.data);
    expect((await send(panel, "GET", url.pathname + url.search)).status).toBe(200);
    await send(panel, "POST", url.pathname, { "Content-Type": "application/x-www-form-urlencoded" }, form({ t: url.searchParams.get("t")! }));
    const check = readSealed(panel, await signed(panel, "GET", mappedPath(panel, "/user/order/check") + "?trade_no=" + trade, { headers: auth }));
    expect(check.data).toBe(3);
  });

  it("completes a website sign-in through the approval page", async () => {
    const start = JSON.parse((await send(panel, "POST", "/_proxy/app-login/start", { "Content-Type": "application/json" }, "{}")).body.toString());
    expect(start).toMatchObject({ origin: panel.origin, expires_in: 300 });
    expect(start.code).toMatch(/^\d{6}$/);
    expect(start.secret).toMatch(/^[0-9a-f]{64}$/);
    const poll = () => send(panel, "POST", "/_proxy/app-login/poll", { "Content-Type": "application/json" }, JSON.stringify({ id: start.id, secret: start.secret, cancel: false }));
    expect(JSON.parse((await poll()).body.toString())).toEqual({ status: "pending" });
    const approve = await send(panel, "POST", "/app-authorize/", { "Content-Type": "application/x-www-form-urlencoded" },
      form({ id: start.id, code: start.code, email: "demo@orvalo.test", password: PASSWORD, action: "approve" }));
    expect(approve.status).toBe(200);
    const done = JSON.parse((await poll()).body.toString());
    expect(done.status).toBe("approved");
    expect(done.auth_data).toMatch(/^Bearer /);
    expect((await poll()).status).toBe(410);
    const wrongSecret = await send(panel, "POST", "/_proxy/app-login/poll", {}, JSON.stringify({ id: start.id, secret: "0".repeat(64) }));
    expect(wrongSecret.status).toBe(410);
  });

  it("serves the store and the guest checkout", async () => {
    const login = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/passport/auth/login"), { body: form({ email: "demo@orvalo.test", password: PASSWORD }) }));
    const auth = { Authorization: login.data.auth_data };
    expect((await send(panel, "GET", "/_proxy/commerce/status?client=app")).status).toBe(401);
    const status = JSON.parse((await send(panel, "GET", "/_proxy/commerce/status?client=app", auth)).body.toString());
    expect(status.checkin.visible).toBe(true);
    const products = JSON.parse((await send(panel, "GET", "/_proxy/commerce/products?client=app", auth)).body.toString());
    expect(products.products[0].kind).toBe("digital");
    const offer = JSON.parse((await send(panel, "GET", "/_proxy/guest-checkout/v1/offer?providers=btcpay,gmpay,store&catalog=1")).body.toString());
    expect(offer).toMatchObject({ currency: "CNY", offer: { plan_id: 1, period: "month_price" } });
  });

  it("keeps a check-in history from its first month to the current one, with last month's claims", async () => {
    const login = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/passport/auth/login"), { body: form({ email: "demo@orvalo.test", password: PASSWORD }) }));
    const auth = { Authorization: login.data.auth_data, "Content-Type": "application/json" };
    const history = async (month?: string) =>
      JSON.parse((await send(panel, "GET", "/_proxy/commerce/checkins" + (month ? "?month=" + month : ""), auth)).body.toString());
    const current = await history();
    const today = current.business_day as string;
    const shift = (by: number) => {
      const d = new Date(Date.UTC(Number(today.slice(0, 4)), Number(today.slice(5, 7)) - 1 + by, 1));
      return d.toISOString().slice(0, 7);
    };
    expect(current).toMatchObject({ month: today.slice(0, 7), first_month: shift(-2), timezone: "UTC" });

    const last = await history(shift(-1));
    expect(last.month).toBe(shift(-1));
    expect(last.claims.map((c: any) => [c.business_day.slice(8), c.status])).toEqual([["03", "granted"], ["04", "granted"], ["17", "needs_review"]]);
    // Months outside the kept range are answered with the nearest kept month.
    expect((await history(shift(-7))).month).toBe(shift(-2));
    expect((await history(shift(5))).month).toBe(shift(0));
    expect((await history("garbage")).month).toBe(shift(0));

    const claimed = JSON.parse((await send(panel, "POST", "/_proxy/commerce/checkins?client=app&expected_business_day=" + today, auth, JSON.stringify({ business_day: today }))).body.toString());
    expect(claimed.claim).toMatchObject({ business_day: today, status: "recorded" });
    expect((await history()).streak).toBe(1);
  });

  it("sells a blind box that opens only after payment, and prices traffic packs by tier", async () => {
    const login = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/passport/auth/login"), { body: form({ email: "demo@orvalo.test", password: PASSWORD }) }));
    const auth = { Authorization: login.data.auth_data, "Content-Type": "application/json" };
    const products = JSON.parse((await send(panel, "GET", "/_proxy/commerce/products?client=app", auth)).body.toString()).products;
    const box = products.find((p: any) => p.kind === "blind_box");
    const pack = products.find((p: any) => p.kind === "traffic");
    expect(pack.traffic_quote.proof).toMatch(/^[0-9a-f]{64}$/);
    const checkout = async (product: any, extra: object) =>
      JSON.parse((await send(panel, "POST", "/_proxy/commerce/checkout?client=app", auth, JSON.stringify({ product_id: product.id, request_id: randomUUID(), revision: 1, ...extra }))).body.toString());
    const packOrder = await checkout(pack, { traffic_gb: 60 });
    const packView = JSON.parse((await send(panel, "GET", "/_proxy/commerce/orders/" + packOrder.order_id, auth)).body.toString());
    expect(packView.amount_minor).toBe(60 * 150);

    const { order_id } = await checkout(box, {});
    const reveal = () => send(panel, "POST", "/_proxy/commerce/orders/" + order_id + "/reveal?box_calendar=true", auth);
    expect((await reveal()).status).toBe(409);
    expect((await send(panel, "POST", "/pay/commerce/" + order_id, {})).status).toBe(200);
    const opened = JSON.parse((await reveal()).body.toString());
    expect(opened.blind_box.state).toBe("revealed");
    expect(box.details.candidates.map((c: any) => c.name)).toContain(opened.blind_box.result.name);
  });

  it("answers a real SOCKS5 greeting on the test node", async () => {
    if (!existsSync("/usr/bin/microsocks")) return;
    const answer = await new Promise<Buffer>((resolve, reject) => {
      const attempt = (left: number) => {
        const socket = connect(panel.proxies.socksPort, "127.0.0.1");
        socket.once("connect", () => socket.write(Buffer.from([5, 1, 0])));
        socket.once("data", (data) => {
          socket.destroy();
          resolve(data);
        });
        socket.once("error", (error) => (left > 0 ? setTimeout(() => attempt(left - 1), 100) : reject(error)));
      };
      attempt(20);
    });
    expect([...answer]).toEqual([5, 0]);
  });
});

describe("PPanel board with human verification", () => {
  let panel: DemoPanel;
  beforeAll(async () => {
    panel = await startPanel(["--board", "ppanel", "--captcha", "on", "--policy", "absent", "--no-proxies"]);
  });
  afterAll(() => panel.close());

  it("reports the board and no transport policy", async () => {
    expect(readSealed(panel, await send(panel, "GET", "/_proxy/config", { "X-Map-Token": panel.settings.mapToken })).boardType).toBe("ppanel");
    expect((await send(panel, "GET", "/_proxy/app-transport", { "x-map-token": panel.settings.mapToken })).status).toBe(404);
  });

  it("asks for verification, then signs in with the proof token", async () => {
    const body = JSON.stringify({ email: "demo@orvalo.test", password: PASSWORD });
    const path = mappedPath(panel, "/v1/auth/login");
    const refused = await signed(panel, "POST", path, { body });
    expect(refused.status).toBe(403);
    expect(readSealed(panel, refused)).toEqual({ error: "NEED_CAPTCHA" });

    const settings = JSON.parse((await send(panel, "GET", "/_cap/settings")).body.toString());
    expect(settings).toEqual({ enabled: true, expireHours: 24 });
    const script = await send(panel, "GET", "/_cap/static/cap.min.js");
    expect(script.body.toString()).toContain('customElements.define("cap-widget"');
    const challenge = JSON.parse((await send(panel, "POST", "/_cap/challenge", {}, "{}")).body.toString());
    const solution = Cap.solve(challenge.salt, challenge.difficulty);
    expect((await send(panel, "POST", "/_cap/redeem", {}, JSON.stringify({ token: challenge.token, solution: "x" }))).status).toBe(400);
    const challenge2 = JSON.parse((await send(panel, "POST", "/_cap/challenge", {}, "{}")).body.toString());
    const redeem = JSON.parse(
      (await send(panel, "POST", "/_cap/redeem", {}, JSON.stringify({ token: challenge2.token, solution: Cap.solve(challenge2.salt, challenge2.difficulty) }))).body.toString(),
    );
    expect(solution).toMatch(/^\d+$/);
    expect(redeem.success).toBe(true);

    const accepted = readSealed(panel, await signed(panel, "POST", path, { body, headers: { "X-Cap-Token": redeem.token } }));
    expect(accepted).toMatchObject({ code: 200, data: { token: expect.stringMatching(/^[0-9a-f]{48}$/) } });

    const auth = { Authorization: accepted.data.token };
    const subs = readSealed(panel, await signed(panel, "GET", mappedPath(panel, "/v1/public/user/subscribe"), { headers: auth }));
    expect(subs.data.list[0]).toMatchObject({ status: 1, subscribe_id: 2 });
    expect(subs.data.list[0].expire_time).toBeGreaterThan(100000000000);
    // The next reset lies between now and the expiry, in milliseconds.
    expect(subs.data.list[0].reset_time).toBeGreaterThan(Date.now());
    expect(subs.data.list[0].reset_time).toBeLessThan(subs.data.list[0].expire_time);

    const order = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/v1/public/order/purchase"), { headers: auth, body: JSON.stringify({ subscribe_id: 1, quantity: 3, payment: 1 }) }));
    const tradeNo = order.data.order_no as string;
    const template = mappedPath(panel, "/v2/public/orders/{trade_no}/checkout").replace("{trade_no}", tradeNo);
    const checkout = readSealed(panel, await signed(panel, "POST", template, { headers: auth, body: "{}" }));
    expect(checkout.data.payment).toMatchObject({ type: "url" });
    expect(checkout.data.payment.checkout_url).toContain("/pay/" + tradeNo);

    const wrong = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/v1/auth/login"), { body: JSON.stringify({ email: "demo@orvalo.test", password: "x" }), headers: { "X-Cap-Token": redeem.token } }));
    expect(wrong.code).not.toBe(200);
  });
});

describe("notices", () => {
  let plain: DemoPanel;
  let popups: DemoPanel;
  beforeAll(async () => {
    [plain, popups] = await Promise.all([startPanel(["--no-proxies"]), startPanel(["--no-proxies", "--popups", "on"])]);
  });
  afterAll(async () => {
    await Promise.all([plain.close(), popups.close()]);
  });

  const noticesOf = async (panel: DemoPanel) => {
    const login = readSealed(panel, await signed(panel, "POST", mappedPath(panel, "/passport/auth/login"), { body: form({ email: "demo@orvalo.test", password: PASSWORD }) }));
    return readSealed(panel, await signed(panel, "GET", mappedPath(panel, "/user/notice/fetch"), { headers: { Authorization: login.data.auth_data } })).data as any[];
  };
  const popupIds = (notices: any[]) =>
    notices.filter((n) => n.show === 1 && (n.popup === true || n.tags.some((t: string) => t.trim() === "弹窗"))).map((n) => n.id).sort();

  it("marks two notices as pop-ups only when asked to, one by its flag and one by its tag", async () => {
    const marked = await noticesOf(popups);
    expect(popupIds(marked)).toEqual([2, 4]);
    expect(marked.find((n) => n.id === 4).popup).toBe(false);
    expect(marked.some((n) => n.show === 0)).toBe(true);
    const unmarked = await noticesOf(plain);
    expect(popupIds(unmarked)).toEqual([]);
    expect(unmarked.map((n) => n.id)).toEqual(marked.map((n) => n.id));
  });
});

describe("guest checkout", () => {
  let panel: DemoPanel;
  beforeAll(async () => {
    panel = await startPanel(["--no-proxies"]);
  });
  afterAll(() => panel.close());

  it("creates the account and its plan once the guest order is paid", async () => {
    const id = "0b9c2a4e-3f1d-4e5a-8b7c-6d5e4f3a2b1c";
    const auth = { Authorization: "Bearer guest-secret-token", "Content-Type": "application/json" };
    const order = { email: "guest@orvalo.test", password: "guest-pass", offer: "1:month_price", accepted_terms: true, coupon_code: "" };
    const created = JSON.parse((await send(panel, "POST", "/_proxy/guest-checkout/v1/orders/" + id, auth, JSON.stringify(order))).body.toString());
    expect(created.stage).toBe("awaiting_payment");
    expect((await send(panel, "GET", "/_proxy/guest-checkout/v1/orders/" + id, { Authorization: "Bearer another" })).status).toBe(404);
    const payUrl = new URL(created.payment_url);
    await send(panel, "POST", payUrl.pathname);
    const done = JSON.parse((await send(panel, "GET", "/_proxy/guest-checkout/v1/orders/" + id, auth)).body.toString());
    expect(done).toMatchObject({ stage: "completed", payment_received: true });
    const user = panel.store.findByEmail("guest@orvalo.test")!;
    expect(user.planId).toBe(1);
    expect(panel.store.checkPassword(user, "guest-pass")).toBe(true);
  });
});
