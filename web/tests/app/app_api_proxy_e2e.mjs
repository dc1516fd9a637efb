// End-to-end check of the built-in API proxy block of the settings screen against the real native
// side: `app --browser` with its real helper, the demo panel and headless Chromium, all inside a
// network namespace of the test's own, where 192.0.2.1 is a second address of the machine.
//
// On the demo panel's loopback origin the block reads "Direct connection" (loopback origins always
// go direct) and offers no test. Reached at https://192.0.2.1:PORT instead, the panel's policy
// names its demo SOCKS5 node: the block reads "Off", its latency test runs through a real helper
// worker while the proxy stays off, the switch turns it on ("Ready", then "Running" once panel
// requests travel through it, including other screens' requests) and off again, and the user's
// choice lands in the transport's `enabled` file. A panel whose policy is disabled reads
// "Unavailable" with the switch locked, and a test through a policy node that answers nothing
// fails with the copy for it. Exits 77 (skipped) when a piece is missing or no network
// namespace can be made (root is needed).
//
// usage: node app_api_proxy_e2e.mjs APP REPO_ROOT
import { readFileSync } from "node:fs";
import path from "node:path";
import { enterOwnNetworkNamespace, fail, invoke, openSignedIn, requirePieces, runCheck } from "./app_harness.mjs";

const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot, { helper: true });
const ADDRESS = "192.0.2.1";
enterOwnNetworkNamespace(ADDRESS);
const PASSWORD = "app-api-proxy-demo-password";
const shot = (name) => path.join(pieces.output, "app-api-proxy-" + name + "-1024x800.png");
const settingsOf = (harness, client, origin) =>
  openSignedIn(harness, client, origin, { email: "demo@orvalo.test", password: PASSWORD, route: "/dashboard/settings/", readyTestId: "api-proxy-badge" });
// The panel at the namespace's second address, same port.
const reachable = (origin) => origin.replace("https://127.0.0.1:", "https://" + ADDRESS + ":");

async function badge(page, text, hint) {
  await page.getByTestId("api-proxy-badge").filter({ hasText: new RegExp("^" + text + "$") }).waitFor({ timeout: 20000 });
  const shown = await page.getByTestId("api-proxy-hint").textContent();
  if (shown !== hint) fail("API proxy \"" + text + "\" hint: " + shown);
}

async function apiProxy(page, client, origin) {
  const transport = (op, args = null) => invoke(page, "api_transport", { op, args });
  const enabledFile = path.join(client.dataDir, "api-transport", "enabled");
  await badge(page, "Off", "API requests connect directly. Testing won’t turn the proxy on.");
  if ((await page.getByTestId("api-proxy-latency").textContent()) !== "Not tested") fail("latency before a test");
  await page.screenshot({ path: shot("off") });

  // A test needs the policy's node, not the user's switch: it runs through a worker of its own.
  await page.getByTestId("api-proxy-test").click();
  await page.getByTestId("api-proxy-latency").filter({ hasText: /^\d+ ms$/ }).waitFor({ timeout: 30000 });
  console.log("latency through the policy's node with the proxy off: " + (await page.getByTestId("api-proxy-latency").textContent()));
  await badge(page, "Off", "API requests connect directly. Testing won’t turn the proxy on.");
  const off = await transport("status");
  if (off.enabled || off.active || !off.configured || !off.available || off.bypassed || off.revision !== 1) fail("status after a test: " + JSON.stringify(off));

  await page.getByTestId("api-proxy-switch").click();
  await page.getByTestId("api-proxy-badge").filter({ hasText: /^(Ready|Running)$/ }).waitFor({ timeout: 20000 });
  if (readFileSync(enabledFile, "utf8") !== "true") fail("the switch was not saved");
  // The reload's policy fetch is the first panel request through the proxy.
  await page.getByTestId("api-proxy-reload").click();
  await page.getByText("Proxy settings reloaded").waitFor({ timeout: 30000 });
  await badge(page, "Running", "API requests use the proxy. Turn it off to connect directly.");
  if (!(await transport("status")).active) fail("the worker is not running");
  await page.getByTestId("api-proxy-test").click();
  await page.getByTestId("api-proxy-latency").filter({ hasText: /^\d+ ms$/ }).waitFor({ timeout: 30000 });
  await page.screenshot({ path: shot("running") });
  console.log("proxy on and running; latency " + (await page.getByTestId("api-proxy-latency").textContent()));

  // Panel requests of other screens travel through the worker too.
  await page.goto(new URL("/dashboard/plan/", client.url).href);
  await page.getByTestId("plan-card").first().waitFor({ timeout: 30000 });
  const through = await transport("status");
  if (!through.active || !through.enabled) fail("status after panel requests: " + JSON.stringify(through));
  await page.goto(new URL("/dashboard/settings/", client.url).href);
  await badge(page, "Running", "API requests use the proxy. Turn it off to connect directly.");

  await page.getByTestId("api-proxy-switch").click();
  await badge(page, "Off", "API requests connect directly. Testing won’t turn the proxy on.");
  if (readFileSync(enabledFile, "utf8") !== "false") fail("turning off was not saved");
  const after = await transport("status");
  if (after.active || after.enabled) fail("status after turning off: " + JSON.stringify(after));
  console.log("proxy off again through " + origin);
}

await runCheck(pieces, "app-api-proxy", async (harness) => {
  const info = await harness.panel("enabled", ["--board", "xboard", "--extra-ip", ADDRESS], PASSWORD);
  const client = await harness.app("enabled", info);

  const local = await settingsOf(harness, client, info.origin);
  await badge(local, "Direct connection", "Local API addresses always use a direct connection.");
  if (await local.getByTestId("api-proxy-test").count()) fail("a loopback origin offers a proxy test");
  console.log("loopback origin: Direct connection");
  await local.context().close();

  const proxied = await settingsOf(harness, client, reachable(info.origin));
  await apiProxy(proxied, client, reachable(info.origin));
  await proxied.context().close();

  const withoutPolicy = await harness.panel("disabled", ["--board", "xboard", "--policy", "disabled", "--no-proxies", "--extra-ip", ADDRESS], PASSWORD);
  const second = await harness.app("disabled", withoutPolicy);
  const unavailable = await settingsOf(harness, second, reachable(withoutPolicy.origin));
  await badge(unavailable, "Unavailable", "The administrator hasn’t provided a proxy. Reload after it’s configured.");
  if (!(await unavailable.getByTestId("api-proxy-switch").isDisabled())) fail("the switch can be turned on without a policy");
  if (await unavailable.getByTestId("api-proxy-test").count()) fail("a test is offered without a policy");
  console.log("a disabled policy reads Unavailable");
  await unavailable.context().close();

  // A policy whose node answers nothing: the test fails with the settings screen's failure copy and no latency.
  const deadNode = await harness.panel("dead", ["--board", "xboard", "--no-proxies", "--extra-ip", ADDRESS], PASSWORD);
  const third = await harness.app("dead", deadNode);
  const dead = await settingsOf(harness, third, reachable(deadNode.origin));
  await badge(dead, "Off", "API requests connect directly. Testing won’t turn the proxy on.");
  await dead.getByTestId("api-proxy-test").click();
  await dead
    .getByTestId("api-proxy-failure")
    .filter({ hasText: "The API didn’t respond correctly through the proxy. Check your connection or ask the administrator to verify the node." })
    .waitFor({ timeout: 30000 });
  if ((await dead.getByTestId("api-proxy-latency").textContent()) !== "—") fail("a failed test shows a latency");
  await dead.screenshot({ path: shot("test-failed") });
  console.log("a dead policy node fails the test with its copy");
  await dead.context().close();
});
