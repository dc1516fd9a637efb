// @vitest-environment node
// Real-browser check: the built pages in headless Chromium (Debian's /usr/bin/chromium), with a
// fake native side that carries panel requests to the demo panel. It switches through the six
// languages (the tray language file follows), signs in through signed and enciphered requests,
// and leaves screenshots in web/test-output/ for review.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { LANGUAGES } from "../../lib/i18n/languages";
import { TABLES } from "../../lib/i18n/tables";
import { startPanel, type DemoPanel } from "../e2e/demo-panel-fetcher";
import { startFakeNative, type FakeNative } from "./fake-native";

const CHROMIUM = "/usr/bin/chromium";
const WEB = resolve(__dirname, "../..");
const DIST = join(WEB, "dist");
const OUTPUT = join(WEB, "test-output");
const PASSWORD = "browser-demo-password";
const BRAND = "Tesmo网络加速";

const available = existsSync(CHROMIUM);

async function ensureBuilt(): Promise<void> {
  if (existsSync(join(DIST, "index.html"))) return;
  const { build } = await import("vite");
  await build({ root: WEB, logLevel: "warn" });
  const { execFileSync } = await import("node:child_process");
  execFileSync(process.execPath, [join(WEB, "scripts", "expand-routes.mjs")]);
}

async function waitFor<T>(probe: () => T | undefined, what: string, ms = 10_000): Promise<T> {
  const until = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > until) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe.skipIf(!available)("welcome page in Chromium", () => {
  let panel: DemoPanel;
  let native: FakeNative;
  let browser: Browser;
  let localeFile: string;

  beforeAll(async () => {
    await ensureBuilt();
    mkdirSync(OUTPUT, { recursive: true });
    panel = await startPanel(["--board", "xboard", "--no-proxies"], PASSWORD);
    localeFile = join(mkdtempSync(join(tmpdir(), "orvalo-tray-")), "ui-locale.txt");
    native = await startFakeNative(DIST, panel, localeFile, { middlewareUrl: panel.origin });
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await native?.close();
    await panel?.close();
  });

  async function openPage(width: number, height: number, origin = native.origin): Promise<Page> {
    const context = await browser.newContext({ viewport: { width, height }, locale: "en-US" });
    const page = await context.newPage();
    await page.goto(origin + "/");
    await page.getByTestId("welcome-title").waitFor();
    return page;
  }

  it("shows the welcome copy in each of the six languages and keeps the tray language in step", async () => {
    const page = await openPage(1024, 600);
    // The deployment's brand colour arrives only after `init` has read the enciphered configuration.
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".brand-button")!).backgroundColor === "rgb(15, 118, 110)");
    await page.screenshot({ path: join(OUTPUT, "welcome-1024x600.png") });

    for (const language of [...LANGUAGES.slice(1), LANGUAGES[0]]) {
      await page.getByTestId("language-menu").selectOption(language);
      const table = TABLES[language].auth.welcome;
      await page.waitForFunction(
        (expected) => document.querySelector("[data-testid=welcome-subtitle]")?.textContent === expected,
        table.subtitle.replace("{brand}", BRAND),
      );
      expect(await page.getByTestId("welcome-title").textContent()).toBe(table.title);
      expect(await page.getByTestId("website-sign-in").textContent()).toBe(table.websiteSignIn);
      expect(await page.evaluate(() => document.documentElement.lang)).toBe(language);
      await waitFor(() => (existsSync(localeFile) && readFileSync(localeFile, "utf8") === language ? true : undefined), "tray locale " + language);
      if (language === "ja") await page.screenshot({ path: join(OUTPUT, "welcome-1024x600-ja.png") });
    }
    expect(native.panelStatuses.some((s) => s.path === "/_proxy/config" && s.status === 200)).toBe(true);
    expect(native.panelStatuses.some((s) => s.path === "/_proxy/map" && s.status === 200)).toBe(true);
    await page.context().close();
  });

  it("lays the welcome page out for a narrow window", async () => {
    const page = await openPage(374, 600);
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".brand-button")!).backgroundColor === "rgb(15, 118, 110)");
    await page.getByText("Buy a subscription").waitFor();
    expect(await page.getByTestId("auth-visual").isVisible()).toBe(false);
    await page.screenshot({ path: join(OUTPUT, "welcome-374x600.png") });
    await page.context().close();
  });

  it("signs in with signed, enciphered requests and shows the account reminders", async () => {
    const page = await openPage(1024, 600);
    await page.goto(native.origin + "/login/");
    await page.getByPlaceholder("Email").fill("demo@orvalo.test");
    await page.getByPlaceholder("Password").fill(PASSWORD);
    await page.getByRole("button", { name: "Login" }).click();
    await page.waitForURL(native.origin + "/dashboard/");
    await page.getByTestId("reminders").waitFor();
    const text = await page.getByTestId("reminders").textContent();
    expect(text).toContain("1 unpaid order");
    expect(text).toContain("1 open support ticket");
    expect(text).toMatch(/9\d(\.\d)?% of traffic used/);
    await page.screenshot({ path: join(OUTPUT, "dashboard-1024x600.png") });
    await page.setViewportSize({ width: 374, height: 600 });
    await page.getByTestId("narrow-nav").waitFor();
    // The demo panel's notices are unread, so "More" carries its dot.
    await page.getByTestId("more-unread-dot").waitFor();
    await page.screenshot({ path: join(OUTPUT, "dashboard-374x600.png") });
    await page.context().close();
  });

  it("registers a new account, and resets its password with the e-mailed code", async () => {
    const context = await browser.newContext({ viewport: { width: 374, height: 600 }, locale: "en-US" });
    const page = await context.newPage();
    await page.goto(native.origin + "/sign-up/?code=FRIEND");
    await page.getByPlaceholder("Email", { exact: true }).fill("new@orvalo.test");
    expect(await page.getByPlaceholder("Invite code").inputValue()).toBe("FRIEND");
    expect(await page.getByPlaceholder("Invite code").getAttribute("readonly")).not.toBeNull();
    await page.getByPlaceholder("Password", { exact: true }).fill("first-pass");
    await page.getByPlaceholder("Confirm password").fill("other-pass");
    await page.getByRole("button", { name: "Sign up" }).click();
    await page.getByText("Passwords do not match").waitFor();
    await page.getByPlaceholder("Confirm password").fill("first-pass");
    await page.getByRole("button", { name: "Sign up" }).click();
    await page.waitForURL(native.origin + "/dashboard/");
    await page.evaluate(() => localStorage.clear());

    await page.goto(native.origin + "/forgot-password/");
    await page.getByPlaceholder("Email", { exact: true }).fill("new@orvalo.test");
    await page.getByRole("button", { name: "Send code" }).click();
    const outbox = join(dirname(panel.caFile), "outbox.txt");
    const code = await waitFor(() => {
      if (!existsSync(outbox)) return undefined;
      return /new@orvalo\.test (\d{6})/.exec(readFileSync(outbox, "utf8"))?.[1];
    }, "the e-mailed code");
    await page.getByPlaceholder("Email verification code").fill(code);
    await page.getByPlaceholder("New password", { exact: true }).fill("second-pass");
    await page.getByPlaceholder("Confirm new password").fill("second-pass");
    await page.getByRole("button", { name: "Confirm reset password" }).click();
    await page.waitForURL(native.origin + "/login");
    await page.getByPlaceholder("Email", { exact: true }).fill("new@orvalo.test");
    await page.getByPlaceholder("Password", { exact: true }).fill("second-pass");
    await page.getByRole("button", { name: "Login" }).click();
    await page.waitForURL(native.origin + "/dashboard/");
    await context.close();
  });

  it("signs in on the website with the short code", async () => {
    const page = await openPage(1024, 600);
    await page.getByTestId("website-sign-in").click();
    const panelText = await page.getByTestId("website-sign-in-code").textContent();
    const code = /(\d{3}) (\d{3})/.exec(panelText ?? "");
    expect(code).not.toBeNull();
    const handOff = await waitFor(() => native.calls.find((c) => c.command === "open_app_login"), "the browser hand-off");
    expect(handOff.args.origin).toBe(panel.origin);
    const { rawFetch } = await import("../e2e/demo-panel-fetcher");
    const form = new URLSearchParams({ id: handOff.args.id, code: code![1]! + code![2]!, email: "demo@orvalo.test", password: PASSWORD, action: "approve" });
    const approved = await rawFetch(panel, "/app-authorize/", "POST", { "Content-Type": "application/x-www-form-urlencoded" }, Buffer.from(form.toString()));
    expect(approved.status).toBe(200);
    await page.waitForURL(native.origin + "/dashboard/", { timeout: 10_000 });
    expect(await page.evaluate(() => localStorage.getItem("auth_data"))).toMatch(/^Bearer /);
    expect(await page.evaluate(() => localStorage.getItem("auth_email"))).toBe("demo@orvalo.test");
    await page.context().close();
  });

  it("keeps the built-in look when the panel refuses a wrong map token", async () => {
    const wrong = await startFakeNative(DIST, panel, join(tmpdir(), "unused-locale-" + process.pid), { middlewareUrl: panel.origin, mapToken: "ab".repeat(24) });
    try {
      const page = await openPage(1024, 600, wrong.origin);
      await waitFor(() => wrong.panelStatuses.find((s) => s.path === "/_proxy/config"), "config request");
      expect(wrong.panelStatuses.find((s) => s.path === "/_proxy/config")!.status).toBe(403);
      expect(await page.evaluate(() => getComputedStyle(document.querySelector(".brand-button")!).backgroundColor)).toBe("rgb(0, 0, 0)");
      await page.context().close();
    } finally {
      await wrong.close();
    }
  });
});

describe.skipIf(!available)("human verification in Chromium", () => {
  let panel: DemoPanel;
  let native: FakeNative;
  let browser: Browser;

  beforeAll(async () => {
    await ensureBuilt();
    panel = await startPanel(["--board", "xboard", "--no-proxies", "--captcha", "on"], PASSWORD);
    native = await startFakeNative(DIST, panel, join(mkdtempSync(join(tmpdir(), "orvalo-tray-")), "ui-locale.txt"), { middlewareUrl: panel.origin });
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await native?.close();
    await panel?.close();
  });

  it("sends a refused sign-in through the widget and back, then signs in with the proof token", async () => {
    const context = await browser.newContext({ viewport: { width: 1024, height: 600 }, locale: "en-US" });
    const page = await context.newPage();
    const signIn = async () => {
      await page.getByPlaceholder("Email").fill("demo@orvalo.test");
      await page.getByPlaceholder("Password").fill(PASSWORD);
      await page.getByRole("button", { name: "Login" }).click();
    };
    await page.goto(native.origin + "/login/");
    await signIn();
    await page.waitForURL(/\/verify\?redirect=%2Flogin%2F$/);
    await page.getByText("Please complete the verification below to continue. Verification is valid for 24 hours.").waitFor();
    await page.screenshot({ path: join(OUTPUT, "verify-1024x600.png") });
    await page.getByRole("button", { name: "Start verification" }).click();
    await page.waitForURL(native.origin + "/login/", { timeout: 30_000 });
    expect(await page.evaluate(() => localStorage.getItem("cap_token"))).toMatch(/^[0-9a-f]{48}$/);
    await signIn();
    await page.waitForURL(native.origin + "/dashboard/");
    await context.close();
  });
});
