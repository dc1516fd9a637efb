// End-to-end check of the real application with the demo panel: `app --browser` serving the
// embedded pages, headless Chromium (Debian's /usr/bin/chromium) driving them, and the demo
// panel (tools/demo-panel, built) as the service. The page's deployment origin is pointed at the
// demo panel through the development override `__ORVALO_CONFIG__`; the native transport trusts
// the panel's fresh CA through ORVALO_EXTRA_CA_FILE.
//
// Checks: the welcome copy in all six languages with the tray language file following; `init`
// through `api_transport` (the deployment's brand colour arrives); sign-in through signed,
// enciphered requests with the account reminders shown; a wrong map token refused. Leaves
// screenshots in web/test-output/app-*.png. Exits 77 (skipped) when a piece is missing.
//
// usage: node app_demo_e2e.mjs APP REPO_ROOT
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";

const SKIP = 77;
const [app, repoRoot] = process.argv.slice(2);
const chromiumPath = "/usr/bin/chromium";
const demoMain = path.join(repoRoot, "tools", "demo-panel", "dist", "src", "main.js");
const output = path.join(repoRoot, "web", "test-output");
const PASSWORD = "app-e2e-demo-password";

const WELCOME = {
  "en-US": ["Welcome", "Choose how to continue to Tesmo网络加速"],
  "zh-CN": ["欢迎", "选择继续使用 Tesmo网络加速 的方式"],
  "zh-TW": ["歡迎", "選擇繼續使用 Tesmo网络加速 的方式"],
  ja: ["ようこそ", "Tesmo网络加速 を続ける方法を選んでください"],
  ko: ["환영합니다", "Tesmo网络加速을(를) 계속 이용할 방법을 선택하세요"],
  ru: ["Добро пожаловать", "Выберите, как продолжить работу с Tesmo网络加速"],
};

let chromium;
try {
  chromium = createRequire(path.join(repoRoot, "web", "package.json"))("playwright-core").chromium;
} catch {
  console.log("SKIP: playwright-core is not installed in web/");
  process.exit(SKIP);
}
for (const [what, file] of [["Chromium", chromiumPath], ["the demo panel build", demoMain], ["the application", app ?? ""]]) {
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

const home = mkdtempSync(path.join(tmpdir(), "orvalo-app-demo-"));
const children = [];
let browser;
try {
  const panel = spawn(process.execPath, [demoMain, "--port", "0", "--state-dir", path.join(home, "panel"), "--no-proxies"], {
    env: { ...process.env, ORVALO_DEMO_PASSWORD: PASSWORD },
    stdio: ["ignore", "pipe", "inherit"],
  });
  children.push(panel);
  const info = JSON.parse(await firstLine(panel, /\{.*\}\n/, "the demo panel"));

  const dataHome = path.join(home, "data");
  const client = spawn(app, ["--browser"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: path.join(home, "config"), ORVALO_EXTRA_CA_FILE: info.ca_file },
    stdio: ["ignore", "pipe", "inherit"],
  });
  children.push(client);
  const url = await firstLine(client, /http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/, "app --browser");
  const localeFile = path.join(dataHome, "com.orvalo.apps", "ui-locale.txt");

  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  mkdirSync(output, { recursive: true });

  async function open(width, config) {
    const context = await browser.newContext({ viewport: { width, height: 600 }, locale: "en-US" });
    await context.addInitScript((c) => {
      window.__ORVALO_CONFIG__ = c;
    }, config);
    const page = await context.newPage();
    await page.goto(url);
    await page.getByTestId("welcome-title").waitFor({ timeout: 15000 });
    return page;
  }
  const brandColour = (page) => page.evaluate(() => getComputedStyle(document.querySelector(".brand-button")).backgroundColor);

  const page = await open(1024, { middlewareUrl: info.origin });
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".brand-button")).backgroundColor === "rgb(15, 118, 110)", null, { timeout: 15000 });
  await page.screenshot({ path: path.join(output, "app-welcome-1024x600.png") });
  for (const language of ["zh-CN", "zh-TW", "ja", "ko", "ru", "en-US"]) {
    await page.getByTestId("language-menu").selectOption(language);
    const [title, subtitle] = WELCOME[language];
    await page.waitForFunction((s) => document.querySelector("[data-testid=welcome-subtitle]")?.textContent === s, subtitle);
    if ((await page.getByTestId("welcome-title").textContent()) !== title) fail("title in " + language);
    const until = Date.now() + 3000;
    while (!(existsSync(localeFile) && readFileSync(localeFile, "utf8").trim() === language)) {
      if (Date.now() > until) fail("ui-locale.txt did not follow " + language);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  console.log("welcome copy and tray language followed all six languages");

  const narrow = await open(374, { middlewareUrl: info.origin });
  await narrow.waitForFunction(() => getComputedStyle(document.querySelector(".brand-button")).backgroundColor === "rgb(15, 118, 110)", null, { timeout: 15000 });
  await narrow.screenshot({ path: path.join(output, "app-welcome-374x600.png") });
  await narrow.context().close();

  await page.getByRole("link", { name: "Login" }).click();
  await page.getByPlaceholder("Email").fill("demo@orvalo.test");
  await page.getByPlaceholder("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Login" }).click();
  await page.getByTestId("reminders").waitFor({ timeout: 15000 });
  const reminders = await page.getByTestId("reminders").textContent();
  if (!reminders.includes("1 unpaid order") || !reminders.includes("1 open support ticket")) fail("reminders: " + reminders);
  await page.screenshot({ path: path.join(output, "app-dashboard-1024x600.png") });
  console.log("signed in through api_transport; reminders shown");
  await page.context().close();

  const wrong = await open(1024, { middlewareUrl: info.origin, mapToken: "ab".repeat(24) });
  await new Promise((r) => setTimeout(r, 1500));
  if ((await brandColour(wrong)) !== "rgb(0, 0, 0)") fail("a wrong map token still loaded the deployment's theme");
  console.log("a wrong map token was refused");
  console.log("PASS");
} catch (error) {
  console.log("FAIL: " + (error instanceof Error ? error.message : String(error)));
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  for (const child of children) if (child.exitCode === null) child.kill("SIGTERM");
  await new Promise((r) => setTimeout(r, 300));
  for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
  rmSync(home, { recursive: true, force: true });
}
