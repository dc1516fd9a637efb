// End-to-end check of the settings screen against the real native side: `app --browser` with its
// real helper, the demo panel and headless Chromium.
//
// Core settings: an MTU out of range is stopped by the page (nothing reaches the native side, no
// settings file appears); DNS entries the native check refuses show the invalid-settings copy and
// leave nothing written; a valid record is saved privately, read back after a reload, used by the
// next connection, and the form is locked (and the native side refuses a save) while connected.
//
// Built-in API proxy: on a loopback deployment origin it reads "Direct connection". On the same
// demo panel reached as https://0.0.0.0:PORT (which Linux delivers to the loopback listener, but
// which is not a loopback origin to the client) the panel's policy names the demo SOCKS5 node:
// the block reads "Off", its latency test runs through a real helper worker while the proxy stays
// off, the switch turns it on ("Ready", then "Running" once panel requests travel through it),
// and off again; the user's choice lands in the transport's `enabled` file. A panel whose policy
// is disabled reads "Unavailable". Exits 77 (skipped) when a piece is missing.
//
// usage: node app_settings_e2e.mjs APP REPO_ROOT
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { coreAction, fail, invoke, requirePieces, runCheck, signIn, waitUntil } from "./app_harness.mjs";

const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot, { helper: true });
const PASSWORD = "app-settings-demo-password";
const INVALID = "Invalid network settings. Check DNS addresses, MTU and timeouts.";
const shot = (name) => path.join(pieces.output, "app-settings-" + name + "-1024x800.png");

async function openSettings(harness, client, middlewareUrl) {
  const page = await harness.window(client.url, { middlewareUrl }, { height: 800 });
  await signIn(page, "demo@orvalo.test", PASSWORD);
  await page.goto(new URL("/dashboard/settings/", client.url).href);
  await page.getByTestId("settings-mtu").waitFor({ timeout: 15000 });
  return page;
}

async function badge(page, text, hint) {
  await page.getByTestId("api-proxy-badge").filter({ hasText: new RegExp("^" + text + "$") }).waitFor({ timeout: 20000 });
  const shown = await page.getByTestId("api-proxy-hint").textContent();
  if (shown !== hint) fail("API proxy \"" + text + "\" hint: " + shown);
}

// The native answer to the `save-settings` that `act` makes the page send.
async function savedAnswer(page, act) {
  const answered = page.waitForResponse((r) => r.url().includes("/__orvalo/invoke") && (r.request().postData() ?? "").includes('"save-settings"'), { timeout: 15000 });
  await act();
  return (await answered).json();
}

async function coreSettings(page, client) {
  const file = path.join(client.dataDir, "core", "settings.json");
  const save = page.getByTestId("settings-save");
  const mtu = page.getByTestId("settings-mtu");

  await mtu.fill("1279");
  await save.click();
  await page.getByText("Check the MTU and delay timeout ranges.").waitFor();
  if (existsSync(file)) fail("an MTU out of range reached the native side");
  console.log("MTU 1279 stopped by the page");

  await mtu.fill("1400");
  await page.getByTestId("settings-custom-dns").click();
  const nameservers = page.getByTestId("settings-dns-nameserver");
  // Entries the page lets through and the native check refuses, with the native message.
  const refusals = [
    ["ftp://1.1.1.1", "DNS nameserver: unsupported server URL"],
    ["127.0.0.1", "DNS cannot point back to the managed DNS listener"],
    ["udp://1.1.1.1/x", "DNS nameserver: only HTTPS servers accept paths"],
    ["tls://dns example", "DNS nameserver: invalid server"],
  ];
  for (const [entry, message] of refusals) {
    await nameservers.fill(entry + "\n");
    const answer = await savedAnswer(page, () => save.click());
    if (answer.status !== "error" || answer.result !== message) fail(entry + " answered " + JSON.stringify(answer));
    await page.getByTestId("core-settings-error").filter({ hasText: INVALID }).waitFor();
    if (existsSync(file)) fail("a refused DNS entry was written: " + entry);
  }
  if ((await coreAction(page, "settings")).mtu !== 1500) fail("a refused save changed the native settings");
  console.log("DNS entries refused by the native check with the invalid-settings copy");

  // Loopback resolvers on a port other than the managed listener's, so the session below asks
  // no one outside this machine.
  await nameservers.fill("  udp://127.0.0.1:5353 \n\n127.0.0.2\n");
  await save.click();
  await page.getByTestId("settings-saved").filter({ hasText: "Saved. Applies on the next connection." }).waitFor();
  const stored = JSON.parse(readFileSync(file, "utf8"));
  if (stored.mtu !== 1400 || stored.dns.custom !== true || JSON.stringify(stored.dns.nameserver) !== JSON.stringify(["udp://127.0.0.1:5353", "127.0.0.2"])) {
    fail("settings.json: " + JSON.stringify(stored));
  }
  if ((statSync(file).mode & 0o777) !== 0o600 || (statSync(path.dirname(file)).mode & 0o777) !== 0o700) fail("settings.json is not private");
  await page.reload();
  await page.getByTestId("settings-mtu").waitFor();
  await waitUntil(async () => (await page.getByTestId("settings-mtu").inputValue()) === "1400", "the saved MTU in the form");
  if ((await page.getByTestId("settings-dns-nameserver").inputValue()) !== "udp://127.0.0.1:5353\n127.0.0.2") fail("the saved DNS list was not read back");
  console.log("valid settings saved privately and read back");

  // The next connection starts with them; while it runs the form is locked and the native side
  // refuses a save.
  await page.goto(new URL("/dashboard/", client.url).href);
  await page.getByTestId("recent-nodes").locator("button").first().waitFor({ timeout: 60000 });
  const ready = await coreAction(page, "status");
  const node = ready.profile.nodes[0].name;
  if (ready.selected !== node) {
    await page.getByTestId("recent-nodes").getByText(node).click();
    await page.getByText("Selected node: " + node).waitFor({ timeout: 15000 });
  }
  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="connected"]').waitFor({ timeout: 60000 });
  await page.goto(new URL("/dashboard/settings/", client.url).href);
  await page.getByTestId("settings-mtu").waitFor();
  if (!(await save.isDisabled())) fail("the settings form is open while connected");
  const refused = await coreAction(page, "save-settings", { value: JSON.stringify(stored) }).then(
    () => "saved",
    (error) => String(error),
  );
  if (!refused.includes("Disconnect before saving network settings")) fail("a save while connected: " + refused);
  console.log("the session started with the saved settings; saving while connected is refused");
  await page.goto(new URL("/dashboard/", client.url).href);
  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="disconnected"]').waitFor({ timeout: 30000 });
}

async function apiProxy(page, client, origin) {
  const transport = (op, args = null) => invoke(page, "api_transport", { op, args });
  const enabledFile = path.join(client.dataDir, "api-transport", "enabled");
  await badge(page, "Off", "API requests connect directly. Testing won’t turn the proxy on.");
  if ((await page.getByTestId("api-proxy-latency").textContent()) !== "Not tested") fail("latency before a test");
  await page.screenshot({ path: shot("api-proxy-off") });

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
  await page.screenshot({ path: shot("api-proxy-running") });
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

await runCheck(pieces, "app-settings", async (harness) => {
  const info = await harness.panel("enabled", ["--board", "xboard"], PASSWORD);
  const client = await harness.app("enabled", info);

  const local = await openSettings(harness, client, info.origin);
  await badge(local, "Direct connection", "Local API addresses always use a direct connection.");
  if (await local.getByTestId("api-proxy-test").count()) fail("a loopback origin offers a proxy test");
  console.log("loopback origin: Direct connection");
  await coreSettings(local, client);
  await local.context().close();

  const reachable = info.origin.replace("https://127.0.0.1:", "https://0.0.0.0:");
  const proxied = await openSettings(harness, client, reachable);
  await apiProxy(proxied, client, reachable);
  await proxied.context().close();

  const withoutPolicy = await harness.panel("disabled", ["--board", "xboard", "--policy", "disabled", "--no-proxies"], PASSWORD);
  const second = await harness.app("disabled", withoutPolicy);
  const unavailable = await openSettings(harness, second, withoutPolicy.origin.replace("https://127.0.0.1:", "https://0.0.0.0:"));
  await badge(unavailable, "Unavailable", "The administrator hasn’t provided a proxy. Reload after it’s configured.");
  if (!(await unavailable.getByTestId("api-proxy-switch").isDisabled())) fail("the switch can be turned on without a policy");
  if (await unavailable.getByTestId("api-proxy-test").count()) fail("a test is offered without a policy");
  console.log("a disabled policy reads Unavailable");
  await unavailable.context().close();
});
