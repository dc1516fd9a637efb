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
import path from "node:path";
import { coreAction, fail, fetchThroughProxy, requirePieces, runCheck, signIn, startSlowServer } from "./app_harness.mjs";

const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot, { helper: true });
const PASSWORD = "app-connect-demo-password";

let slow;

// One pass of the whole road on one kind of panel, with its own panel, application and window.
async function road(harness, board) {
  const info = await harness.panel(board, ["--board", board], PASSWORD);
  const client = await harness.app(board, info);
  const url = client.url;
  const shot = (name) => path.join(pieces.output, "app-connect-" + board + "-" + name + "-1024x600.png");
  const page = await harness.window(client.url, { middlewareUrl: info.origin });
  const native = (op, args = null) => coreAction(page, op, args);

  await signIn(page, "demo@orvalo.test", PASSWORD);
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
  await page.context().close();
  client.child.kill("SIGTERM");
  info.child.kill("SIGTERM");
  slow.closeAllConnections?.();
  slow.close();
  slow = undefined;
}

await runCheck(pieces, "app-connect", async (harness) => {
  try {
    for (const board of ["xboard", "ppanel"]) await road(harness, board);
  } finally {
    slow?.closeAllConnections?.();
    slow?.close();
  }
});
