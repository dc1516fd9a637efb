// End-to-end test of the `browser` platform in headless Chromium.
//
// Starts `app --browser` with private data folders, opens the address it
// prints, and checks through the page's own bridge: `core_action` `status`
// answers, `core-state` arrives about once a second, `set_tray_locale`
// changes every tray text within two seconds, and requests without the token
// or from a foreign origin are refused. Ends with the tray's quit item (exit
// code 0). Exits 77 (skipped) when Node's playwright-core or Chromium is
// missing.
//
// usage: node browser_e2e_test.mjs APP REPO_ROOT
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";

const SKIP = 77;
const [app, repoRoot] = process.argv.slice(2);
const chromiumPath = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
let chromium;
try {
  chromium = createRequire(path.join(repoRoot, "web", "package.json"))("playwright-core").chromium;
} catch {
  console.log("SKIP: playwright-core is not installed in web/");
  process.exit(SKIP);
}
if (!chromiumPath) {
  console.log("SKIP: Chromium is not installed");
  process.exit(SKIP);
}

function fail(message) {
  console.log("FAIL: " + message);
  process.exitCode = 1;
  throw new Error(message);
}

const home = mkdtempSync(path.join(tmpdir(), "orvalo-browser-e2e-"));
const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: path.join(home, "data"),
  XDG_CONFIG_HOME: path.join(home, "config"),
};
const child = spawn(app, ["--browser"], { env, stdio: ["ignore", "pipe", "inherit"] });
const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
let browser;

async function startUrl() {
  let output = "";
  const deadline = Date.now() + 15000;
  for await (const chunk of child.stdout) {
    output += chunk;
    const match = output.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
    if (match) return match[0];
    if (Date.now() > deadline) break;
  }
  fail("app --browser printed no address: " + output);
}

const JAPANESE = {
  "connection-heading": "接続状態",
  info: "未接続",
  toggle: "接続",
  "mode-info": "モード: ルール",
  rule: "ルール",
  global: "グローバル",
  direct: "ダイレクト",
  "application-heading": "アプリ",
  show: "ウィンドウを表示",
  quit: "切断して終了",
};
const JAPANESE_TOOLTIP = "Orvalo · 未接続\nアップロード: 0 B/s\nダウンロード: 0 B/s";

try {
  const url = await startUrl();
  const origin = new URL(url).origin;

  // Without the token, or from another page's origin, nothing answers.
  const bare = await fetch(origin + "/");
  if (bare.status !== 403) fail("page without token answered " + bare.status);
  const invokeBody = JSON.stringify({ id: 1, command: "core_action", args: { op: "status" } });
  const anonymous = await fetch(origin + "/__orvalo/invoke", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: invokeBody,
  });
  if (anonymous.status !== 403) fail("invoke without token answered " + anonymous.status);
  const token = new URL(url).searchParams.get("token");
  const foreign = await fetch(origin + "/__orvalo/invoke", {
    method: "POST",
    headers: { "Content-Type": "application/json", Cookie: "orvalo_token_" + new URL(url).port + "=" + token,
               Origin: "http://evil.example" },
    body: invokeBody,
  });
  if (foreign.status !== 403) fail("invoke from a foreign origin answered " + foreign.status);

  browser = await chromium.launch({ executablePath: chromiumPath, headless: true,
                                    args: ["--no-sandbox"] });
  const page = await browser.newPage({ viewport: { width: 1024, height: 600 } });
  await page.goto(url);
  if (new URL(page.url()).search.includes("token")) fail("the token stayed in the address");
  await page.waitForFunction(() => window.__ORVALO__ && window.__ORVALO__.native === true);

  const status = await page.evaluate(() => window.__ORVALO__.invoke("core_action", { op: "status" }));
  if (status.phase !== "disconnected") fail("status answered " + JSON.stringify(status));
  const unknown = await page.evaluate(() =>
    window.__ORVALO__.invoke("no_such_command", {}).then(() => "resolved", (e) => String(e)));
  if (!unknown.startsWith("Unknown command")) fail("unknown command answered " + unknown);

  // core-state about once a second.
  const events = await page.evaluate(async () => {
    const seen = [];
    const stop = await window.__ORVALO__.listen("core-state", (event) => seen.push(event.payload.phase));
    await new Promise((resolve) => setTimeout(resolve, 4500));
    stop();
    return seen;
  });
  if (events.length < 3 || events.length > 7) fail("core-state arrived " + events.length + " times in 4.5 s");
  console.log("core-state events in 4.5 s: " + events.length);

  // The tray follows the language within two seconds.
  const switched = Date.now();
  await page.evaluate(() => window.__ORVALO__.invoke("set_tray_locale", { locale: "ja" }));
  let tray;
  for (;;) {
    tray = await page.evaluate(() => fetch("/__orvalo/tray").then((r) => r.json()));
    const texts = Object.fromEntries(tray.items.filter((i) => i.id).map((i) => [i.id, i.text]));
    const done = Object.entries(JAPANESE).every(([id, text]) => texts[id] === text) &&
                 tray.tooltip === JAPANESE_TOOLTIP;
    if (done) break;
    if (Date.now() - switched > 2000) fail("tray texts after 2 s: " + JSON.stringify(tray));
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  console.log("tray switched to Japanese in " + (Date.now() - switched) + " ms");
  const bad = await page.evaluate(() =>
    window.__ORVALO__.invoke("set_tray_locale", { locale: "zh-cn" }).then(() => "ok", (e) => String(e)));
  if (bad !== "Unsupported locale") fail("zh-cn answered " + bad);

  const handOff = await page.evaluate(() =>
    window.__ORVALO__.invoke("open_checkout_payment", { url: "javascript:alert(1)" })
      .then(() => "opened", (e) => String(e)));
  if (handOff !== "Invalid payment URL") fail("javascript: hand-off answered " + handOff);

  const quit = await page.evaluate(() =>
    fetch("/__orvalo/tray/menu", { method: "POST", body: JSON.stringify({ id: "quit" }) })
      .then((r) => r.status));
  if (quit !== 200) fail("tray quit answered " + quit);
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r("timeout"), 15000))]);
  if (code !== 0) fail("app ended with " + code + " after the tray's quit item");
  console.log("tray quit ended the application with code 0");
} catch (error) {
  if (!process.exitCode) {
    console.log("FAIL: " + error.message);
    process.exitCode = 1;
  }
} finally {
  if (browser) await browser.close();
  if (child.exitCode === null) child.kill("SIGKILL");
  rmSync(home, { recursive: true, force: true });
}
