// Test support: a loopback HTTP server that serves the built pages (web/dist) and plays the
// native side for them. Its page script defines `window.__ORVALO__` in the shape the shell
// provides; `api_transport` requests are carried to the demo panel over HTTPS trusting only the
// panel's CA, `set_tray_locale` writes the tray language file, and `core_action status` answers
// a disconnected session.
import { createServer, type IncomingMessage, type Server } from "node:http";
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { rawFetch, type DemoPanel } from "../e2e/demo-panel-fetcher";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

export interface FakeNative {
  origin: string;
  calls: { command: string; args: any }[];
  panelStatuses: { path: string; status: number }[];
  close(): Promise<void>;
}

function bridgeScript(config: Record<string, unknown>): string {
  return `<script>
window.__ORVALO_CONFIG__ = ${JSON.stringify(config)};
window.__ORVALO__ = Object.freeze({
  native: true,
  invoke: function (command, args) {
    return fetch("/__test_bridge/invoke", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ command: command, args: args }) })
      .then(function (r) { return r.json(); })
      .then(function (a) { if (a.ok) return a.result; throw a.error; });
  },
  listen: function () { return Promise.resolve(function () {}); }
});
</script>`;
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

const SNAPSHOT = { phase: "disconnected", profile: null, selected: "", group: "", mode: "rule", upload: 0, download: 0, tun: false, system_proxy: false, error: null, updated_at: 0, connectivity: "unchecked", stats: null };

// Extra answers a test adds, keyed by command name + ":" + op (for `core_action` and
// `api_transport`, handed the operation's args) or by command name (handed the whole args); they
// win over the built-in ones.
export type ExtraCommands = Record<string, (args: any) => unknown>;

export async function startFakeNative(
  dist: string,
  panel: DemoPanel,
  localeFile: string,
  config: Record<string, unknown>,
  extra: ExtraCommands = {},
): Promise<FakeNative> {
  const calls: FakeNative["calls"] = [];
  const panelStatuses: FakeNative["panelStatuses"] = [];

  async function command(name: string, args: any): Promise<unknown> {
    const byOp = extra[name + ":" + args?.op];
    if (byOp) return byOp(args?.args);
    if (extra[name]) return extra[name](args);
    if (name === "set_tray_locale") {
      writeFileSync(localeFile, String(args?.locale ?? ""));
      return null;
    }
    if (name === "open_app_login") {
      if (typeof args?.origin !== "string" || typeof args?.id !== "string") throw "Invalid sign-in address";
      return null;
    }
    if (name === "core_action") {
      if (args?.op === "status" || args?.op === "clear") return SNAPSHOT;
      throw "ORVALO:connectFirst";
    }
    if (name !== "api_transport") throw "Unknown command";
    const op = args?.op;
    const a = args?.args ?? {};
    if (op === "configure" || op === "status") {
      if (a.origin !== undefined && a.origin !== panel.origin) throw "API_PROXY_ORIGIN_INVALID";
      return { revision: null, cached: false, enabled: false, configured: false, active: false, available: false, bypassed: true };
    }
    if (op !== "fetch") throw "API_PROXY_REQUEST_INVALID";
    if (a.origin !== panel.origin || typeof a.path !== "string" || !a.path.startsWith("/")) throw "API_PROXY_ORIGIN_INVALID";
    if (!a.headers || typeof a.headers !== "object") throw "API_PROXY_REQUEST_INVALID";
    const body = Array.isArray(a.body) ? Buffer.from(a.body) : null;
    const answer = await rawFetch(panel, a.path, a.method ?? "GET", a.headers, body).catch(() => {
      throw "API_PROXY_REQUEST_FAILED";
    });
    panelStatuses.push({ path: a.path, status: answer.status });
    return { status: answer.status, headers: answer.headers, body: [...answer.body] };
  }

  const server: Server = createServer((req, res) => {
    void (async () => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      if (url.pathname === "/__test_bridge/invoke" && req.method === "POST") {
        const { command: name, args } = JSON.parse(await readBody(req));
        calls.push({ command: name, args });
        let reply: unknown;
        try {
          reply = { ok: true, result: (await command(name, args)) ?? null };
        } catch (error) {
          reply = { ok: false, error: String(error) };
        }
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(reply));
        return;
      }
      let file = normalize(join(dist, decodeURIComponent(url.pathname)));
      if (!file.startsWith(dist)) file = join(dist, "404.html");
      if (existsSync(file) && statSync(file).isDirectory()) file = join(file, "index.html");
      let status = 200;
      if (!existsSync(file)) {
        file = join(dist, "404.html");
        status = 404;
      }
      let content: Buffer | string = readFileSync(file);
      if (extname(file) === ".html") content = content.toString("utf8").replace("<head>", "<head>" + bridgeScript(config));
      res.writeHead(status, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(content);
    })().catch(() => {
      res.writeHead(500);
      res.end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", () => resolve()));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    calls,
    panelStatuses,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}
