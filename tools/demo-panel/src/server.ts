// The demo panel server: one HTTPS listener on loopback that plays the service's middleware, both
// account panel kinds, the subscription host, the payment pages and the transport policy. Used
// by `npm start` and by the tests, which start it on port 0 in a temporary directory.
import { randomInt } from "node:crypto";
import { appendFile } from "node:fs/promises";
import { createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import { dirname, join } from "node:path";
import { AppLogin } from "./app-login.js";
import { Cap } from "./cap.js";
import { Commerce } from "./commerce.js";
import { escapeHtml, html, json, header, type Answer, type Request } from "./http.js";
import { Middleware } from "./middleware.js";
import type { Panel } from "./panel-context.js";
import type { Settings } from "./settings.js";
import { AccountStore, PLANS, noticesFor } from "./store.js";
import { startTestProxies, subscriptionYaml, type TestProxies } from "./test-proxies.js";
import { createCertificates } from "./tls.js";

const BODY_LIMIT = 8 * 1024 * 1024;
// A client that stalls mid-request is dropped after this long.
const REQUEST_TIMEOUT_MS = 30_000;

export interface DemoPanel {
  origin: string;
  port: number;
  caFile: string;
  ca: Buffer;
  store: AccountStore;
  middleware: Middleware;
  proxies: TestProxies;
  settings: Settings;
  close(): Promise<void>;
}

function readBody(req: IncomingMessage): Promise<Buffer | null> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        resolve(null);
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function send(res: ServerResponse, answer: Answer): void {
  res.writeHead(answer.status, answer.headers ?? {});
  res.end(answer.body ?? "");
}

export async function startDemoPanel(settings: Settings): Promise<DemoPanel> {
  const certs = await createCertificates(settings.stateDir, settings.extraIps);
  const proxies = await startTestProxies(settings.startProxies, dirname(certs.caFile));
  const store = new AccountStore();
  if (settings.demoPassword) store.seedDemo(settings.demoEmail, settings.demoPassword);

  let origin = "";
  const codes = new Map<string, string>();
  const cap = new Cap(() => settings.captcha);
  const panel: Panel = {
    store,
    origin: () => origin,
    captchaRequired: () => settings.captcha,
    notices: () => noticesFor(settings.noticePopups),
    capTokenValid: (token) => cap.tokenValid(token),
    // The demo's mailbox is a private file in the state directory.
    sendCode: (email) => {
      const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
      codes.set(email.trim().toLowerCase(), code);
      void appendFile(join(dirname(certs.caFile), "outbox.txt"), `${new Date().toISOString()} ${email} ${code}\n`, { mode: 0o600 }).catch(() => {});
      return code;
    },
    checkCode: (email, code) => {
      const key = email.trim().toLowerCase();
      const ok = codes.get(key) === code.trim() && code.trim() !== "";
      if (ok) codes.delete(key);
      return ok;
    },
  };
  const middleware = new Middleware({
    board: settings.board,
    mapToken: settings.mapToken,
    cipher: { seed: settings.seed, rounds: 8, blockSize: 256, sboxLabel: settings.sboxLabel, permLabel: settings.permLabel, taps: settings.taps },
    panel,
    commerceAvailable: true,
  });
  const appLogin = new AppLogin(store, () => origin);
  const commerce = new Commerce(panel);

  const policy = (req: Request): Answer => {
    if (!middleware.mapTokenMatches(header(req.headers, "x-map-token"))) return json(403, { error: "INVALID_MAP_TOKEN" });
    if (settings.policy === "absent") return json(404, { error: "NOT_CONFIGURED" });
    const node = `{name: demo-api-proxy, type: socks5, server: 127.0.0.1, port: ${proxies.socksPort}}`;
    return json(200, { enabled: settings.policy === "enabled", node_input: settings.policy === "enabled" ? node : null, revision: 1 });
  };

  const subscription = (token: string): Answer => {
    const user = store.findBySubscriptionToken(token);
    if (!user || user.planId === null) return { status: 404, body: "" };
    const plan = PLANS.find((p) => p.id === user.planId)!;
    return {
      status: 200,
      headers: {
        "content-type": "text/yaml; charset=utf-8",
        "subscription-userinfo": `upload=${user.u}; download=${user.d}; total=${plan.transfer_enable}; expire=${user.expiredAt ?? 0}`,
        "profile-update-interval": "24",
      },
      body: subscriptionYaml(proxies),
    };
  };

  const payment = (req: Request, tradeNo: string): Answer => {
    const order = store.orders.get(tradeNo);
    const given = req.method === "POST" ? new URLSearchParams(req.body.toString("utf8")).get("t") : req.query.get("t");
    if (!order || given !== order.payToken) return html(404, "<!doctype html><p>No such payment.</p>");
    if (req.method === "POST") store.completeOrder(order);
    const plan = PLANS.find((p) => p.id === order.planId)!;
    const paid = order.status === 3;
    return html(
      200,
      `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Demo payment</title></head><body style="font-family:system-ui;max-width:28rem;margin:3rem auto">
<h1>Demo payment</h1><p>${escapeHtml(plan.name)} · ¥${(order.total / 100).toFixed(2)}</p>
${paid ? "<p>Paid. Return to the application.</p>" : `<form method="post"><input type="hidden" name="t" value="${escapeHtml(order.payToken)}"><button>Pay (no real money)</button></form>`}
</body></html>`,
    );
  };

  const route = (req: Request): Answer => {
    if (req.path === "/health") return json(200, { status: "ok" }, { "cache-control": "no-store" });
    if (req.path === "/_proxy/app-transport" && req.method === "GET") return policy(req);
    const sub = /^\/s\/([0-9a-f]{32})$/.exec(req.path);
    if (sub) return subscription(sub[1]!);
    if (req.path === "/s" && req.query.has("token")) return subscription(req.query.get("token")!);
    const pay = /^\/pay\/([0-9a-f]+)$/.exec(req.path);
    if (pay) return payment(req, pay[1]!);
    const servicePayment = commerce.payPage(req);
    if (servicePayment) return servicePayment;
    return (
      middleware.handleDeployment(req) ??
      appLogin.handle(req) ??
      cap.handle(req) ??
      commerce.handle(req) ??
      middleware.handlePanel(req) ??
      json(404, { error: "NOT_FOUND" })
    );
  };

  const handle = (req: IncomingMessage, res: ServerResponse): void => {
    void (async () => {
      const body = await readBody(req);
      if (body === null) return send(res, json(413, { error: "BODY_TOO_LARGE" }));
      const url = new URL(req.url ?? "/", "https://127.0.0.1");
      const request: Request = {
        method: (req.method ?? "GET").toUpperCase(),
        path: url.pathname,
        query: url.searchParams,
        // Signatures cover the path exactly as the client sent it, not a re-serialised one.
        pathWithQuery: req.url ?? "/",
        headers: req.headers,
        body,
      };
      send(res, route(request));
    })().catch(() => {
      if (!res.headersSent) send(res, json(500, { error: "INTERNAL" }));
      else res.destroy();
    });
  };
  const listen = (port: number, host: string): Promise<Server> => {
    const server: Server = createServer({ cert: certs.cert, key: certs.key, requestTimeout: REQUEST_TIMEOUT_MS }, handle);
    return new Promise<Server>((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, host, () => resolve(server));
    });
  };

  const server = await listen(settings.port, "127.0.0.1");
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : settings.port;
  origin = `https://127.0.0.1:${port}`;
  // The same port on every extra address, so only the host differs from the origin.
  const servers = [server];
  for (const ip of settings.extraIps) servers.push(await listen(port, ip));

  return {
    origin,
    port,
    caFile: certs.caFile,
    ca: certs.ca,
    store,
    middleware,
    proxies,
    settings,
    close: () =>
      new Promise<void>((resolve) => {
        proxies.stop();
        let open = servers.length;
        for (const each of servers) {
          each.closeAllConnections();
          each.close(() => {
            if (--open === 0) resolve();
          });
        }
      }),
  };
}
