// @vitest-environment node
// The interface's panel client against the demo panel's independent implementation of the
// middleware: the same signature and cipher rules written twice must agree.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { loadDeploymentConfig } from "../../lib/api/deployment";
import { MiddlewareClient } from "../../lib/api/middleware-client";
import { panelFetcher, startPanel, type DemoPanel } from "./demo-panel-fetcher";

const PASSWORD = "e2e-demo-password";

function clientFor(panel: DemoPanel, mapToken?: string) {
  const config = loadDeploymentConfig();
  return new MiddlewareClient(
    { ...config, middlewareUrl: panel.origin, mapToken: mapToken ?? config.mapToken },
    { fetcher: panelFetcher(panel) },
  );
}

describe("MiddlewareClient against the demo panel", () => {
  let classic: DemoPanel;
  let ppanel: DemoPanel;
  beforeAll(async () => {
    [classic, ppanel] = await Promise.all([
      startPanel(["--board", "xboard", "--no-proxies"], PASSWORD),
      startPanel(["--board", "ppanel", "--no-proxies"], PASSWORD),
    ]);
  });
  afterAll(async () => {
    await Promise.all([classic.close(), ppanel.close()]);
  });

  it("initialises with the build's map token and signs requests the panel accepts", async () => {
    const client = clientFor(classic);
    await client.init();
    expect(client.initialized).toBe(true);
    expect(client.boardType).toBe("Xboard");
    expect(client.resolvePath("/passport/auth/login")).toMatch(/^\/api\/[0-9a-f]{16}$/);

    const login = await client.request<{ data: { auth_data: string } }>("/passport/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ email: "demo@orvalo.test", password: PASSWORD }).toString(),
    });
    expect(login.data.auth_data).toMatch(/^Bearer /);
    const info = await client.request<{ data: { email: string } }>("/user/info", { headers: { Authorization: login.data.auth_data } });
    expect(info.data.email).toBe("demo@orvalo.test");
    const tickets = await client.request<{ data: unknown[] }>("/user/ticket/fetch", { headers: { Authorization: login.data.auth_data } });
    expect(tickets.data).toHaveLength(1);
  });

  it("is refused with a deliberately wrong map token", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const client = clientFor(classic, "ab".repeat(24));
    await client.init();
    expect(client.initialized).toBe(false);
    expect(warn).toHaveBeenCalledWith("[MiddlewareClient] Init failed:", new Error("Config fetch failed: 403"));
    // Requests still go out, unmapped and signed with the wrong key, and are refused.
    await expect(client.request("/guest/comm/config")).rejects.toThrow(/HTTP 403: (SIGNATURE_INVALID|BODY_UNREADABLE)/);
    warn.mockRestore();
    error.mockRestore();
  });

  it("speaks PPanel through a template route and deciphers its answers", async () => {
    const client = clientFor(ppanel);
    await client.init();
    expect(client.isPPanel()).toBe(true);
    const login = await client.request<{ code: number; data: { token: string } }>("/v1/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "demo@orvalo.test", password: PASSWORD }),
    });
    expect(login.code).toBe(200);
    const auth = { Authorization: login.data.token };
    const orders = await client.request<{ data: { list: { order_no: string }[] } }>("/v1/public/order/list?page=1&size=100", { headers: auth });
    const tradeNo = orders.data.list[0]!.order_no;
    expect(client.resolvePath(`/v2/public/orders/${tradeNo}/checkout`)).toMatch(new RegExp(`^/api/[0-9a-f]{16}/${tradeNo}$`));
    const checkout = await client.request<{ data: { payment: { type: string } } }>(`/v2/public/orders/${tradeNo}/checkout`, {
      method: "POST",
      headers: { ...auth, "Content-Type": "application/json" },
      body: "{}",
    });
    expect(checkout.data.payment.type).toBe("url");
  });
});
