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
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fail, requirePieces, runCheck, signIn } from "./app_harness.mjs";

const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot);
const output = pieces.output;
const PASSWORD = "app-e2e-demo-password";

const WELCOME = {
  "en-US": ["Welcome", "Choose how to continue to Tesmo网络加速"],
  "zh-CN": ["欢迎", "选择继续使用 Tesmo网络加速 的方式"],
  "zh-TW": ["歡迎", "選擇繼續使用 Tesmo网络加速 的方式"],
  ja: ["ようこそ", "Tesmo网络加速 を続ける方法を選んでください"],
  ko: ["환영합니다", "Tesmo网络加速을(를) 계속 이용할 방법을 선택하세요"],
  ru: ["Добро пожаловать", "Выберите, как продолжить работу с Tesmo网络加速"],
};

await runCheck(pieces, "app-demo", async (harness) => {
  const info = await harness.panel("demo", ["--no-proxies"], PASSWORD);
  const client = await harness.app("demo", info);
  const url = client.url;
  const localeFile = path.join(client.dataDir, "ui-locale.txt");

  const open = (width, config) => harness.window(url, config, { width, preferences: false });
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

  await signIn(page, "demo@orvalo.test", PASSWORD);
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
});
