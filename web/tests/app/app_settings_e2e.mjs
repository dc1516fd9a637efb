// End-to-end check of the core settings form against the real native side: `app --browser` with
// its real helper, the demo panel and headless Chromium. An MTU out of range is stopped by the
// page (nothing reaches the native side, no settings file appears); DNS entries the native check
// refuses answer its message and show the invalid-settings copy, and leave nothing written; a
// valid record is saved privately, read back after a reload and used by the next connection,
// and while connected the form is locked and the native side refuses a save. Exits 77 (skipped)
// when a piece is missing.
//
// usage: node app_settings_e2e.mjs APP REPO_ROOT
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { connectFirstNode, coreAction, disconnectAtHome, fail, openSignedIn, requirePieces, runCheck, waitUntil } from "./app_harness.mjs";

const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot, { helper: true });
const PASSWORD = "app-settings-demo-password";
const INVALID = "Invalid network settings. Check DNS addresses, MTU and timeouts.";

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
  await connectFirstNode(page);
  await page.goto(new URL("/dashboard/settings/", client.url).href);
  await page.getByTestId("settings-mtu").waitFor();
  await page.locator('[data-testid="settings-save"]:disabled').waitFor({ timeout: 10000 }).catch(() => fail("the settings form is open while connected"));
  const refused = await coreAction(page, "save-settings", { value: JSON.stringify(stored) }).then(
    () => "saved",
    (error) => String(error),
  );
  if (!refused.includes("Disconnect before saving network settings")) fail("a save while connected: " + refused);
  console.log("the session started with the saved settings; saving while connected is refused");
  await disconnectAtHome(page, client.url);
}

await runCheck(pieces, "app-settings", async (harness) => {
  const info = await harness.panel("settings", ["--board", "xboard"], PASSWORD);
  const client = await harness.app("settings", info);
  const page = await openSignedIn(harness, client, info.origin, { email: "demo@orvalo.test", password: PASSWORD, route: "/dashboard/settings/", readyTestId: "settings-mtu" });
  await coreSettings(page, client);
  await page.context().close();
});
