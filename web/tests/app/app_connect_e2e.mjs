// End-to-end check of the road of a connection in the real application: `app --browser` with
// its real helper, the demo panel (tools/demo-panel, built) with its local proxy nodes, and
// headless Chromium driving the pages, once on a classic panel and once on a PPanel panel (whose
// only active subscription is chosen without asking). It signs in, connects (the core store fetches the
// subscription, `prepare`s it under the owner key, then starts the network with the system
// proxy off), tests latencies in the node list and selects another node, fetches a page from a
// loopback server through the session's proxy port and watches it in the live connections,
// closes it, switches mode, disconnects, and signs out, after which the native side holds no
// profile. Leaves screenshots in web/test-output/app-connect-*.png. Exits 77 (skipped) when a
// piece is missing.
//
// usage: node app_connect_e2e.mjs APP REPO_ROOT
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { request } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";

const SKIP = 77;
const [app, repoRoot] = process.argv.slice(2);
const chromiumPath = "/usr/bin/chromium";
const demoMain = path.join(repoRoot, "tools", "demo-panel", "dist", "src", "main.js");
const output = path.join(repoRoot, "web", "test-output");
const PASSWORD = "app-connect-demo-password";

let chromium;
try {
  chromium = createRequire(path.join(repoRoot, "web", "package.json"))("playwright-core").chromium;
} catch {
  console.log("SKIP: playwright-core is not installed in web/");
  process.exit(SKIP);
}
const helper = path.join(path.dirname(app ?? ""), "resources", "orvalo-core-helper");
for (const [what, file] of [["Chromium", chromiumPath], ["the demo panel build", demoMain], ["the application", app ?? ""], ["the helper", helper]]) {
  if (!existsSync(file)) {
    console.log("SKIP: " + what + " is missing (" + file + ")");
    process.exit(SKIP);
  }
}

function fail(message) {
  throw new Error(message);
}

async function firstLine(child, pattern, what) {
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

// A loopback page that trickles its body for a few seconds, so its connection stays open long
// enough to be seen in the live list.
function startSlowServer() {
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

// A plain HTTP request through the session's HTTP proxy port; resolves when the answer ends.
function fetchThroughProxy(proxyPort, target) {
  return new Promise((resolve) => {
    const req = request({ host: "127.0.0.1", port: proxyPort, method: "GET", path: target, headers: { host: new URL(target).host }, timeout: 30000 }, (res) => {
      let bytes = 0;
      res.on("data", (c) => (bytes += c.length));
      res.on("end", () => resolve({ status: res.statusCode, bytes }));
      res.on("error", () => resolve({ status: res.statusCode, bytes }));
    });
    req.on("error", (error) => resolve({ status: 0, bytes: 0, error: String(error) }));
    req.on("timeout", () => req.destroy());
    req.end();
  });
}

const home = mkdtempSync(path.join(tmpdir(), "orvalo-app-connect-"));
const children = [];
let browser;
let slow;

// One pass of the whole road on one kind of panel, with its own panel, application and window.
async function road(board) {
  const panel = spawn(process.execPath, [demoMain, "--port", "0", "--state-dir", path.join(home, board, "panel"), "--board", board], {
    env: { ...process.env, ORVALO_DEMO_PASSWORD: PASSWORD },
    stdio: ["ignore", "pipe", "inherit"],
  });
  children.push(panel);
  const info = JSON.parse(await firstLine(panel, /\{.*\}\n/, "the demo panel"));

  const client = spawn(app, ["--browser"], {
    env: { ...process.env, HOME: path.join(home, board), XDG_DATA_HOME: path.join(home, board, "data"), XDG_CONFIG_HOME: path.join(home, board, "config"), ORVALO_EXTRA_CA_FILE: info.ca_file },
    stdio: ["ignore", "pipe", "inherit"],
  });
  children.push(client);
  const url = await firstLine(client, /http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/, "app --browser");
  const shot = (name) => path.join(output, "app-connect-" + board + "-" + name + "-1024x600.png");

  const context = await browser.newContext({ viewport: { width: 1024, height: 600 }, locale: "en-US" });
  await context.addInitScript((c) => {
    window.__ORVALO_CONFIG__ = c;
    // The test machine's own proxy settings stay untouched: the session runs without the system proxy.
    if (!localStorage.getItem("orvalo-connection-preferences")) {
      localStorage.setItem("orvalo-connection-preferences", JSON.stringify({ layout: "simple", tunEnabled: false, systemProxyEnabled: false }));
    }
  }, { middlewareUrl: info.origin });
  const page = await context.newPage();
  const native = (op, args = null) => page.evaluate(([o, a]) => window.__ORVALO__.invoke("core_action", { op: o, args: a }), [op, args]);

  await page.goto(url);
  await page.getByTestId("welcome-title").waitFor({ timeout: 15000 });
  await page.getByRole("link", { name: "Login" }).click();
  await page.getByPlaceholder("Email").fill("demo@orvalo.test");
  await page.getByPlaceholder("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Login" }).click();
  await page.waitForURL(/\/dashboard\/$/, { timeout: 15000 });
  console.log(board + ": signed in");

  // Signing in prepares the subscription; the recently-selected cards then offer its nodes, and
  // the first one becomes the session's node.
  await page.getByTestId("recent-nodes").locator("button").first().waitFor({ timeout: 60000 }).catch(async (error) => {
    console.log("native status: " + JSON.stringify(await native("status")).slice(0, 400));
    throw error;
  });
  const ready = await native("status");
  if (!ready.profile || ready.profile.nodes.length < 2) fail("prepare left no usable profile: " + JSON.stringify(ready).slice(0, 300));
  console.log("prepared: " + ready.profile.nodes.map((n) => n.name).join(", "));
  if (board === "ppanel") {
    // The account's only active subscription is chosen and remembered without asking.
    const chosen = await page.evaluate(() => localStorage.getItem("ppanel_subscription_id"));
    if (!chosen) fail("the PPanel subscription was not chosen");
    console.log("ppanel subscription " + chosen + " chosen");
  }
  const first = ready.profile.nodes[0].name;
  if (ready.selected !== first) {
    await page.getByTestId("recent-nodes").getByText(first).click();
    await page.getByText("Selected node: " + first).waitFor({ timeout: 15000 });
  }
  await page.getByTestId("node-picker").getByText(first).waitFor({ timeout: 15000 });

  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="connected"]').waitFor({ timeout: 60000 });
  const status = await page.getByTestId("status-line").first().textContent();
  if (!status.includes("Core running. System proxy and TUN are off.")) fail("status line: " + status);
  const connected = await native("status");
  const proxyPort = connected.stats?.proxy_port;
  if (typeof proxyPort !== "number" || proxyPort <= 0) fail("no proxy port: " + JSON.stringify(connected.stats));
  console.log("connected on proxy port " + proxyPort + " through " + connected.selected);
  await page.screenshot({ path: shot("home") });

  await page.getByTestId("node-picker").click();
  await page.waitForURL(/\/dashboard\/nodes\/\?from=connection$/);
  await page.getByTestId("test-all").click();
  await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=node-latency]")].some((b) => / ms$|^Timeout$/.test(b.textContent ?? "")), null, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector("[data-testid=test-all]")?.getAttribute("aria-label") === "Test all node latencies", null, { timeout: 30000 });
  const results = await page.$$eval("[data-testid=node-card]", (cards) => cards.map((c) => c.dataset.node + ": " + c.querySelector("[data-testid=node-latency]").textContent));
  console.log("latencies: " + results.join("; "));
  await page.screenshot({ path: shot("nodes") });
  const other = ready.profile.nodes.map((n) => n.name).find((n) => n !== connected.selected);
  await page.locator(`[data-testid="node-card"][data-node="${other}"]`).click();
  await page.getByText("Selected node: " + other).waitFor({ timeout: 15000 });
  await page.waitForURL(/\/dashboard\/$/, { timeout: 15000 });
  if ((await native("status")).selected !== other) fail("the node choice did not reach the session");
  console.log("selected " + other);

  slow = await startSlowServer();
  const origin = "http://127.0.0.1:" + slow.address().port;
  const quick = await fetchThroughProxy(proxyPort, origin + "/quick");
  if (quick.status !== 200 || quick.bytes !== "through the proxy".length) fail("a page through the proxy port: " + JSON.stringify(quick));
  console.log("fetched a page through the session's proxy port");
  const target = origin + "/slow";
  await page.goto(new URL("/dashboard/connections/", url).href);
  const fetching = fetchThroughProxy(proxyPort, target);
  await page.getByTestId("connection-row").filter({ hasText: "127.0.0.1:" + slow.address().port }).first().waitFor({ timeout: 20000 });
  await page.screenshot({ path: shot("connections") });
  await page.getByTestId("connection-row").filter({ hasText: "127.0.0.1:" + slow.address().port }).first().getByRole("button", { name: "Close connection" }).click();
  await page.getByText("Connection closed").waitFor({ timeout: 10000 });
  const fetched = await fetching;
  console.log("fetched through the proxy and closed from the list: status " + fetched.status + ", " + fetched.bytes + " bytes" + (fetched.error ? " (" + fetched.error + ")" : ""));
  if (fetched.bytes >= 40 * 4096) fail("the closed connection still delivered the whole body");

  await page.getByRole("link", { name: "Connect" }).first().click();
  await page.waitForURL(/\/dashboard\/$/);
  await page.getByRole("radio", { name: "Global" }).click();
  await page.waitForFunction(() => document.querySelector('[role="radio"][aria-checked="true"]')?.textContent === "Global", null, { timeout: 15000 });
  if ((await native("status")).mode !== "global") fail("mode did not reach the session");
  console.log("mode switched to global");

  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="disconnected"]').waitFor({ timeout: 30000 });
  console.log("disconnected");

  await page.getByRole("button", { name: "My account" }).click();
  await page.getByText("Log out").click();
  await page.waitForURL(/\/login\/$/, { timeout: 15000 });
  const after = await native("status");
  if (after.profile !== null) fail("sign-out left a profile loaded");
  console.log("signed out; the native side holds no profile");
  if (board === "ppanel" && (await page.evaluate(() => localStorage.getItem("ppanel_subscription_id"))) !== null) {
    fail("sign-out kept the PPanel subscription choice");
  }
  await context.close();
  client.kill("SIGTERM");
  panel.kill("SIGTERM");
  slow.closeAllConnections?.();
  slow.close();
  slow = undefined;
}

try {
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  mkdirSync(output, { recursive: true });
  for (const board of ["xboard", "ppanel"]) await road(board);
  console.log("PASS");
} catch (error) {
  console.log("FAIL: " + (error instanceof Error ? error.message : String(error)));
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  slow?.closeAllConnections?.();
  slow?.close();
  for (const child of children) if (child.exitCode === null) child.kill("SIGTERM");
  await new Promise((r) => setTimeout(r, 300));
  for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
  rmSync(home, { recursive: true, force: true });
}
