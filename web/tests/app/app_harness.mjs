// Shared setup of the end-to-end checks that drive the real `app --browser` from headless
// Chromium against the demo panel (tools/demo-panel, built): finding the pieces (or skipping with
// 77 when one is missing), starting demo panels and applications in a private temporary home,
// opening windows on the application's pages, and a few helpers the checks share.
//
// The application runs with a stand-in for the desktop's URL handler (`xdg-open` on its PATH)
// that only records the addresses it is handed, so a payment or sign-in hand-off never starts a
// real browser; `opened()` reads them back. Its latency tests and diagnostics point at a closed
// loopback port unless the environment chose otherwise, and no outside proxy is inherited.
// Everything listens on and talks to loopback only.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";

export const SKIP = 77;
const CHROMIUM = "/usr/bin/chromium";
// Where the helper's latency tests and the diagnostics would otherwise go out to public
// services: a closed loopback port, unless the caller (the ctest presets) chose one already.
const CLOSED = "127.0.0.1:9";
const LOOPBACK_ONLY = {
  ORVALO_LATENCY_URL: "http://" + CLOSED + "/generate_204",
  ORVALO_DIAGNOSTICS_ENDPOINTS: JSON.stringify(Object.fromEntries(["google", "github", "youtube", "openai", "geolocation", "trace"].map((k) => [k, "https://" + CLOSED + "/"]))),
};
// No test here installs the TUN service; should a click ever ask for it, no administrator
// prompt can run.
const NO_AUTHORIZER = { ORVALO_SERVICE_AUTHORIZER: "/nonexistent/orvalo-authorizer" };
const NO_PROXIES = { http_proxy: "", https_proxy: "", HTTP_PROXY: "", HTTPS_PROXY: "", all_proxy: "", ALL_PROXY: "" };

export function fail(message) {
  throw new Error(message);
}

// The pieces every check needs: playwright-core from web/, Chromium, the built demo panel and
// the application (and, with `helper`, the helper beside it). Exits 77 when one is missing.
export function requirePieces(app, repoRoot, { helper = false } = {}) {
  let chromium;
  try {
    chromium = createRequire(path.join(repoRoot, "web", "package.json"))("playwright-core").chromium;
  } catch {
    console.log("SKIP: playwright-core is not installed in web/");
    process.exit(SKIP);
  }
  const demoMain = path.join(repoRoot, "tools", "demo-panel", "dist", "src", "main.js");
  const needed = [["Chromium", CHROMIUM], ["the demo panel build", demoMain], ["the application", app ?? ""]];
  if (helper) needed.push(["the helper", path.join(path.dirname(app ?? ""), "resources", "orvalo-core-helper")]);
  for (const [what, file] of needed) {
    if (!existsSync(file)) {
      console.log("SKIP: " + what + " is missing (" + file + ")");
      process.exit(SKIP);
    }
  }
  const output = path.join(repoRoot, "web", "test-output");
  mkdirSync(output, { recursive: true });
  return { chromium, demoMain, app, output };
}

// Runs this script again inside a network namespace of its own, where loopback is up and
// `address` is a second, non-loopback address of the machine; returns at once when already
// inside. Everything the script starts (panels, the application, Chromium) lives in that
// namespace, so nothing can reach past it. Exits 77 when no namespace can be made (not root, no
// unshare). Call it before starting anything.
export function enterOwnNetworkNamespace(address) {
  if (process.env.ORVALO_E2E_NETNS === address) {
    const ip = (...args) => spawnSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] }).status === 0;
    // A dummy device where the kernel has one, else the namespace's own loopback device.
    const added =
      ip("link", "set", "lo", "up") &&
      ((ip("link", "add", "orv0", "type", "dummy") && ip("addr", "add", address + "/24", "dev", "orv0") && ip("link", "set", "orv0", "up")) ||
        ip("addr", "add", address + "/32", "dev", "lo"));
    if (!added) {
      console.log("SKIP: could not give the network namespace the address " + address);
      process.exit(SKIP);
    }
    return;
  }
  if (process.getuid?.() !== 0 || spawnSync("unshare", ["--net", "true"]).status !== 0) {
    console.log("SKIP: a network namespace of its own needs root and unshare");
    process.exit(SKIP);
  }
  const inside = spawnSync("unshare", ["--net", "--", process.execPath, ...process.argv.slice(1)], {
    stdio: "inherit",
    env: { ...process.env, ORVALO_E2E_NETNS: address },
  });
  process.exit(inside.status ?? 1);
}

// The first match of `pattern` in a child's standard output, within 20 s.
export async function firstLine(child, pattern, what) {
  let text = "";
  const deadline = Date.now() + 20000;
  for await (const chunk of child.stdout) {
    text += chunk;
    const match = text.match(pattern);
    if (match) return match[0];
    if (Date.now() > deadline) break;
  }
  fail(what + " printed nothing usable: " + text);
}

// Polls `probe` every 100 ms until it answers something truthy; fails after `timeout` ms.
export async function waitUntil(probe, what, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > until) fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// One run's temporary home, its child processes and its browser; `close` ends them all.
export class Harness {
  constructor(pieces, name) {
    this.pieces = pieces;
    this.home = mkdtempSync(path.join(tmpdir(), "orvalo-" + name + "-"));
    this.children = [];
    this.browser = null;
  }

  spawn(command, args, options) {
    const child = spawn(command, args, options);
    this.children.push(child);
    return child;
  }

  // A demo panel in `<home>/<dir>/panel`; answers its start line (origin, ca_file, board).
  async panel(dir, args, password) {
    const child = this.spawn(process.execPath, [this.pieces.demoMain, "--port", "0", "--state-dir", path.join(this.home, dir, "panel"), ...args], {
      env: { ...process.env, ORVALO_DEMO_PASSWORD: password },
      stdio: ["ignore", "pipe", "inherit"],
    });
    const info = JSON.parse(await firstLine(child, /\{.*\}\n/, "the demo panel"));
    info.child = child;
    return info;
  }

  // `app --browser` with its own HOME and XDG folders under `<home>/<dir>`, trusting the panel's
  // CA. Answers its start address, its data folder and the addresses handed to the browser.
  async app(dir, panelInfo) {
    const root = path.join(this.home, dir);
    const bin = path.join(root, "bin");
    const openedFile = path.join(root, "opened.txt");
    mkdirSync(bin, { recursive: true });
    writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedFile + "'\n", { mode: 0o755 });
    const child = this.spawn(this.pieces.app, ["--browser"], {
      env: {
        ...LOOPBACK_ONLY,
        ...NO_AUTHORIZER,
        ...process.env,
        ...NO_PROXIES,
        PATH: bin + ":" + (process.env.PATH ?? "/usr/bin:/bin"),
        HOME: root,
        XDG_DATA_HOME: path.join(root, "data"),
        XDG_CONFIG_HOME: path.join(root, "config"),
        ORVALO_EXTRA_CA_FILE: panelInfo.ca_file,
      },
      stdio: ["ignore", "pipe", "inherit"],
    });
    const url = await firstLine(child, /http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/, "app --browser");
    return {
      child,
      url,
      dataDir: path.join(root, "data", "com.orvalo.apps"),
      opened: () => (existsSync(openedFile) ? readFileSync(openedFile, "utf8").split("\n").filter(Boolean) : []),
    };
  }

  async launchBrowser() {
    this.browser = await this.pieces.chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
    return this.browser;
  }

  // A browser window on the application's pages with the deployment `config` (at least
  // `middlewareUrl`). Unless told otherwise the connection preferences keep the system proxy
  // off, so the test machine's own proxy settings stay untouched. The panel's payment pages
  // (for the PPanel hand-off, which navigates the window) are served with the demo CA, which
  // this window accepts for loopback only.
  async window(url, config, { width = 1024, height = 600, locale = "en-US", preferences = true, waitFor = "welcome-title" } = {}) {
    const context = await this.browser.newContext({ viewport: { width, height }, locale, ignoreHTTPSErrors: true });
    await context.addInitScript(
      ([c, keepProxyOff]) => {
        window.__ORVALO_CONFIG__ = c;
        if (keepProxyOff && !localStorage.getItem("orvalo-connection-preferences")) {
          localStorage.setItem("orvalo-connection-preferences", JSON.stringify({ layout: "simple", tunEnabled: false, systemProxyEnabled: false }));
        }
      },
      [config, preferences],
    );
    const page = await context.newPage();
    await page.goto(url);
    if (waitFor) await page.getByTestId(waitFor).waitFor({ timeout: 15000 });
    return page;
  }

  async close() {
    if (this.browser) await this.browser.close().catch(() => {});
    for (const child of this.children) if (child.exitCode === null) child.kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 300));
    for (const child of this.children) if (child.exitCode === null) child.kill("SIGKILL");
    rmSync(this.home, { recursive: true, force: true });
  }
}

// Runs `body` with a fresh harness, prints PASS or FAIL and sets the exit code.
export async function runCheck(pieces, name, body) {
  const harness = new Harness(pieces, name);
  try {
    await harness.launchBrowser();
    await body(harness);
    console.log("PASS");
  } catch (error) {
    console.log("FAIL: " + (error instanceof Error ? (error.stack ?? error.message) : String(error)));
    process.exitCode = 1;
  } finally {
    await harness.close();
  }
}

// One native command through the page's bridge, as the interface calls it.
export function invoke(page, command, args) {
  return page.evaluate(([c, a]) => window.__ORVALO__.invoke(c, a), [command, args]);
}

export function coreAction(page, op, args = null) {
  return invoke(page, "core_action", { op, args });
}

export async function signIn(page, email, password) {
  await page.getByRole("link", { name: "Login" }).click();
  await page.getByPlaceholder("Email").fill(email);
  await page.getByPlaceholder("Password").fill(password);
  await page.getByRole("button", { name: "Login" }).click();
  await page.waitForURL(/\/dashboard\/$/, { timeout: 15000 });
}

// A loopback page server: `/quick` answers "through the proxy" at once, any other path trickles
// 40 × 4 KiB over ten seconds, so its connection stays open long enough to be seen in the live
// list.
export function startSlowServer() {
  const server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/plain" });
    if (req.url === "/quick") {
      res.end("through the proxy");
      return;
    }
    let sent = 0;
    const timer = setInterval(() => {
      if (res.destroyed || sent >= 40) {
        clearInterval(timer);
        res.end();
        return;
      }
      res.write("x".repeat(4096));
      sent++;
    }, 250);
    res.on("close", () => clearInterval(timer));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// A fresh window signed in as `email` on the deployment `middlewareUrl`, showing `route` once its
// element `readyTestId` is there.
export async function openSignedIn(harness, client, middlewareUrl, { email, password, route, readyTestId, height = 800 }) {
  const page = await harness.window(client.url, { middlewareUrl }, { height });
  await signIn(page, email, password);
  await page.goto(new URL(route, client.url).href);
  await page.getByTestId(readyTestId).waitFor({ timeout: 15000 });
  return page;
}

// On the home screen: waits for the prepared subscription's nodes, picks the first one unless it
// is the session's node already, connects and answers the connected native status.
export async function connectFirstNode(page) {
  await page.getByTestId("recent-nodes").locator("button").first().waitFor({ timeout: 60000 });
  const ready = await coreAction(page, "status");
  const node = ready.profile.nodes[0].name;
  if (ready.selected !== node) {
    await page.getByTestId("recent-nodes").getByText(node).click();
    await page.getByText("Selected node: " + node).waitFor({ timeout: 15000 });
  }
  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="connected"]').waitFor({ timeout: 60000 });
  return coreAction(page, "status");
}

// Goes to the home screen of `appUrl` and disconnects from there.
export async function disconnectAtHome(page, appUrl) {
  await page.goto(new URL("/dashboard/", appUrl).href);
  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="disconnected"]').waitFor({ timeout: 30000 });
}

// A plain HTTP request through the session's HTTP proxy port; resolves when the answer ends.
export function fetchThroughProxy(proxyPort, target) {
  return new Promise((resolve) => {
    const req = httpRequest({ host: "127.0.0.1", port: proxyPort, method: "GET", path: target, headers: { host: new URL(target).host }, timeout: 30000 }, (res) => {
      let bytes = 0;
      const chunks = [];
      res.on("data", (c) => {
        bytes += c.length;
        if (chunks.length < 64) chunks.push(c);
      });
      res.on("end", () => resolve({ status: res.statusCode, bytes, text: Buffer.concat(chunks).toString("utf8") }));
      res.on("error", () => resolve({ status: res.statusCode, bytes }));
    });
    req.on("error", (error) => resolve({ status: 0, bytes: 0, error: String(error) }));
    req.on("timeout", () => req.destroy());
    req.end();
  });
}

// A request to the demo panel itself (as the user's browser would make it), trusting its CA.
export function panelRequest(panelInfo, address, { method = "GET", headers = {}, body } = {}) {
  const url = new URL(address, panelInfo.origin);
  if (url.origin !== panelInfo.origin) fail("not the demo panel: " + address);
  return new Promise((resolve, reject) => {
    const req = httpsRequest(url, { method, headers, ca: readFileSync(panelInfo.ca_file), timeout: 15000 }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString("utf8") }));
    });
    req.on("error", reject);
    req.on("timeout", () => req.destroy(new Error("the demo panel did not answer")));
    req.end(body);
  });
}
