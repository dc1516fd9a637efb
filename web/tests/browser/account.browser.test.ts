// @vitest-environment node
// Real-browser checks of the settings, plan, order and account screens: the built pages in
// headless Chromium with a fake native side that carries panel requests to the demo panel and
// answers the settings commands the way the native side does. Screenshots (wide and narrow, in
// English and Simplified Chinese) land in web/test-output/ for review.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { rawFetch, startPanel, type DemoPanel } from "../e2e/demo-panel-fetcher";
import { startFakeNative, type ExtraCommands, type FakeNative } from "./fake-native";

const CHROMIUM = "/usr/bin/chromium";
const WEB = resolve(__dirname, "../..");
const DIST = join(WEB, "dist");
const OUTPUT = join(WEB, "test-output");
const PASSWORD = "browser-demo-password";
// The demo account's password as it stands: the password test changes it for the tests after it.
let accountPassword = PASSWORD;
const available = existsSync(CHROMIUM);

async function ensureBuilt(): Promise<void> {
  if (existsSync(join(DIST, "index.html"))) return;
  const { build } = await import("vite");
  await build({ root: WEB, logLevel: "warn" });
  const { execFileSync } = await import("node:child_process");
  execFileSync(process.execPath, [join(WEB, "scripts", "expand-routes.mjs")]);
}

const DEFAULT_SETTINGS = {
  stack: "mixed",
  mtu: 1500,
  ipv6: true,
  allow_lan: false,
  log_level: "warning",
  delay_timeout: 5000,
  dns: {
    custom: false,
    mode: "fake-ip",
    nameserver: ["https://1.1.1.1/dns-query", "https://dns.google/dns-query", "https://dns.quad9.net/dns-query"],
    bootstrap: ["223.5.5.5", "1.1.1.1", "8.8.8.8"],
    proxy_nameserver: ["https://1.1.1.1/dns-query", "https://dns.google/dns-query"],
    direct_nameserver: [],
  },
};

// The native settings store of the fake: the saved record, with the native check's refusal of
// an unsupported DNS scheme.
const opened: string[] = [];
let payPanel: DemoPanel | null = null;

function settingsCommands(): { commands: ExtraCommands; saved: unknown[] } {
  let stored: any = DEFAULT_SETTINGS;
  const transport = { revision: 7, cached: false, enabled: false, configured: true, active: false, available: true, bypassed: false };
  const saved: unknown[] = [];
  const commands: ExtraCommands = {
    "core_action:settings": () => stored,
    // The subscription is not really loaded here; the screens under test only need a quiet core.
    "core_action:prepare": () => ({ phase: "ready", profile: { nodes: [], groups: [] } }),
    "core_action:save-settings": (args: any) => {
      const record = JSON.parse(args.value);
      for (const entry of record.dns.nameserver as string[]) {
        if (/^[a-z]+:\/\//.test(entry) && !/^(udp|tcp|tls|https):\/\//.test(entry)) throw "DNS nameserver: unsupported server URL";
      }
      stored = record;
      saved.push(record);
      return stored;
    },
    "core_action:service-status": () => ({ installed: true, running: true, compatible: true, version: "2.1.2" }),
    login_startup: (args: any) => args?.enabled === true,
    "api_transport:status": () => transport,
    "api_transport:configure": () => transport,
    "api_transport:enable": (args: any) => {
      transport.enabled = args.enabled === true;
      transport.active = transport.enabled;
      return transport;
    },
    "api_transport:test": () => ({ latency: 23 }),
  };
  // The browser hand-off of a payment page: the "user" pays on the demo page at once.
  commands.open_checkout_payment = async (args: any) => {
    const url = new URL(String(args?.url));
    if (url.protocol !== "https:") throw "Invalid payment URL";
    opened.push(url.href);
    const form = Buffer.from(new URLSearchParams({ t: url.searchParams.get("t") ?? "" }).toString());
    await rawFetch(payPanel!, url.pathname, "POST", { "Content-Type": "application/x-www-form-urlencoded" }, form);
    return null;
  };
  return { commands, saved };
}

describe.skipIf(!available)("account screens in Chromium", () => {
  let panel: DemoPanel;
  let native: FakeNative;
  let browser: Browser;
  let commands: ReturnType<typeof settingsCommands>;

  beforeAll(async () => {
    await ensureBuilt();
    mkdirSync(OUTPUT, { recursive: true });
    panel = await startPanel(["--board", "xboard", "--no-proxies"], PASSWORD);
    const localeFile = join(mkdtempSync(join(tmpdir(), "orvalo-tray-")), "ui-locale.txt");
    commands = settingsCommands();
    native = await startFakeNative(DIST, panel, localeFile, { middlewareUrl: panel.origin }, commands.commands);
    payPanel = panel;
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await native?.close();
    await panel?.close();
  });

  async function signedIn(width: number, height: number, origin = native.origin): Promise<Page> {
    const context = await browser.newContext({ viewport: { width, height }, locale: "en-US", ignoreHTTPSErrors: true });
    const page = await context.newPage();
    await page.goto(origin + "/login/");
    await page.getByPlaceholder("Email").fill("demo@orvalo.test");
    await page.getByPlaceholder("Password").fill(origin === native.origin ? accountPassword : PASSWORD);
    await page.getByRole("button", { name: "Login" }).click();
    await page.waitForURL(origin + "/dashboard/");
    return page;
  }

  // `prepare` brings a screen back to the state under review after each reload (an open dialog,
  // another month).
  async function shoot(page: Page, name: string, prepare?: () => Promise<void>): Promise<void> {
    for (const [language, tag] of [["en-US", "en"], ["zh-CN", "zh"]] as const) {
      await page.evaluate((l) => localStorage.setItem("orvaloui-locale", l), language);
      await page.reload();
      await page.waitForLoadState("networkidle");
      if (prepare) await prepare();
      // Tall windows, so the screen's own scroll area shows all of it in one picture.
      for (const [w, h] of [[1024, 1800], [374, 2400]] as const) {
        await page.setViewportSize({ width: w, height: h });
        await page.waitForTimeout(150);
        await page.screenshot({ path: join(OUTPUT, `${name}-${tag}-${w}.png`), fullPage: true });
      }
    }
    await page.evaluate(() => localStorage.setItem("orvaloui-locale", "en-US"));
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.reload();
    await page.waitForLoadState("networkidle");
  }

  it("saves core settings: the page stops a bad MTU, the native check a bad DNS entry", async () => {
    const page = await signedIn(1024, 700);
    await page.goto(native.origin + "/dashboard/settings/");
    const mtu = page.getByTestId("settings-mtu");
    await mtu.waitFor();
    await mtu.fill("1279");
    await page.getByTestId("settings-save").click();
    await page.getByText("Check the MTU and delay timeout ranges.").waitFor();
    expect(commands.saved).toEqual([]);

    await mtu.fill("1400");
    await page.getByTestId("settings-custom-dns").click();
    await page.getByTestId("settings-dns-nameserver").fill("ftp://1.1.1.1\n");
    await page.getByTestId("settings-save").click();
    await page.getByText("Invalid network settings. Check DNS addresses, MTU and timeouts.").waitFor();

    await page.getByTestId("settings-dns-nameserver").fill("  tls://1.1.1.1:853 \n\n9.9.9.9\n");
    await page.getByTestId("settings-save").click();
    await page.getByTestId("settings-saved").waitFor();
    expect((commands.saved[0] as any).mtu).toBe(1400);
    expect((commands.saved[0] as any).dns.nameserver).toEqual(["tls://1.1.1.1:853", "9.9.9.9"]);

    // The API proxy: on, then a latency test through it.
    await page.getByTestId("api-proxy-switch").click();
    await page.getByTestId("api-proxy-badge").filter({ hasText: "Running" }).waitFor();
    await page.getByTestId("api-proxy-test").click();
    await page.getByTestId("api-proxy-latency").filter({ hasText: "23 ms" }).waitFor();
    expect(await page.getByTestId("service-status").textContent()).toBe("Installed and ready · v2.1.2");
    expect(await page.getByTestId("about-core").textContent()).toContain("orvalo-core-helper");
    await shoot(page, "settings");
    await page.context().close();
  }, 120_000);

  it("buys a plan on the classic panel: coupon, order, payment hand-off, paid order", async () => {
    const page = await signedIn(1024, 700);
    await page.goto(native.origin + "/dashboard/plan/");
    await page.getByTestId("plan-card").first().waitFor();
    await shoot(page, "plans");
    await page.getByTestId("plan-card").filter({ hasText: "Starter" }).getByRole("button").click();
    await page.waitForURL(/\/dashboard\/plan\/\?id=\d+&cycle=month_price$/);
    await page.getByTestId("plan-total").filter({ hasText: "¥15.00" }).waitFor();
    await page.getByTestId("coupon-input").fill("DEMO10");
    await page.getByTestId("coupon-apply").click();
    await page.getByTestId("coupon-note").filter({ hasText: "10% off" }).waitFor();
    expect(await page.getByTestId("plan-total").textContent()).toBe("¥13.50");
    await shoot(page, "plan-checkout");

    // The demo account runs the Pro plan: ordering Starter asks first. Keeping the plan orders
    // nothing; renewing opens Pro's own checkout; going on orders Starter.
    const checkoutUrl = page.url();
    const ordersBefore = [...panel.store.orders.values()].length;
    await page.getByTestId("create-order").click();
    const dialog = page.getByTestId("plan-conflict-dialog");
    await dialog.filter({ hasText: "You are subscribed to Pro. Ordering Starter changes your plan" }).waitFor();
    await page.getByTestId("plan-conflict-keep").click();
    await dialog.waitFor({ state: "detached" });
    expect([...panel.store.orders.values()].length).toBe(ordersBefore);
    await page.getByTestId("create-order").click();
    await page.getByTestId("plan-conflict-renew").click();
    await page.waitForURL(/\/dashboard\/plan\/\?id=2&cycle=month_price$/);
    await page.getByTestId("plan-total").filter({ hasText: "¥30.00" }).waitFor();
    await page.goto(checkoutUrl);
    await page.getByTestId("plan-total").filter({ hasText: "¥15.00" }).waitFor();
    await shoot(page, "plan-conflict", async () => {
      await page.getByTestId("create-order").click();
      await dialog.waitFor();
    });
    // A deployment (here the demo overrides) that turns the question off orders at once.
    await page.evaluate(() => {
      const overrides = { enablePlanConflictDialog: false };
      localStorage.setItem("orvalo-demo-panel-state", JSON.stringify(overrides));
      window.dispatchEvent(new CustomEvent("OrvaloDemoPanelChange", { detail: overrides }));
    });
    await page.getByTestId("create-order").click();
    await page.waitForURL(/\/dashboard\/order\/\?id=/);
    expect(await page.getByTestId("plan-conflict-dialog").count()).toBe(0);
    await page.getByTestId("order-status").filter({ hasText: "Pending" }).waitFor();
    await shoot(page, "order-pending");
    await page.getByTestId("order-pay").click();
    await page.getByTestId("order-status").filter({ hasText: "Completed" }).waitFor({ timeout: 15_000 });
    expect(opened.at(-1)).toMatch(/^https:\/\/127\.0\.0\.1:\d+\/pay\//);
    await page.screenshot({ path: join(OUTPUT, "order-paid-en-1024.png") });
    await page.context().close();
  }, 120_000);

  it("buys a plan on a PPanel panel: the window goes to the payment page and the order is paid", async () => {
    const pp = await startPanel(["--board", "ppanel", "--no-proxies"], PASSWORD);
    const localeFile = join(mkdtempSync(join(tmpdir(), "orvalo-tray-")), "ui-locale.txt");
    const ppNative = await startFakeNative(DIST, pp, localeFile, { middlewareUrl: pp.origin });
    try {
      const page = await signedIn(1024, 700, ppNative.origin);
      await page.goto(ppNative.origin + "/dashboard/plan/");
      const planName = (await page.getByTestId("plan-card").first().locator("h2").textContent())!;
      await page.getByTestId("plan-card").first().getByRole("button").click();
      await page.waitForURL(/quantity=1$/);
      await page.getByTestId("create-order").click();
      await page.getByTestId("plan-conflict-dialog").filter({ hasText: "Pro" }).waitFor();
      await page.getByTestId("plan-conflict-continue").click();
      await page.waitForURL(/\/dashboard\/order\/\?id=/);
      const orderUrl = page.url();
      await page.getByTestId("order-status").filter({ hasText: "Pending" }).waitFor();
      // A PPanel order names its plan by id only; the page and the order history name it.
      await page.getByTestId("order-plan").filter({ hasText: planName }).waitFor();
      await page.getByTestId("order-period").filter({ hasText: /^1\s?m/ }).waitFor();
      await page.getByTestId("order-pay").click();
      await page.waitForURL(/\/pay\//);
      await page.getByRole("button", { name: /Pay/ }).click();
      await page.getByText("Paid. Return to the application.").waitFor();
      await page.goto(orderUrl);
      await page.getByTestId("order-status").filter({ hasText: "Completed" }).waitFor();
      await page.goto(ppNative.origin + "/dashboard/profile/orders/");
      await page.getByTestId("order-row").filter({ hasText: planName }).first().waitFor();

      // A PPanel reset time: the countdown to it, in days and hours.
      await page.goto(ppNative.origin + "/dashboard/usage/");
      await page.getByTestId("usage-reset-countdown").filter({ hasText: /^9d 1[12]h$/ }).waitFor();
      await page.screenshot({ path: join(OUTPUT, "usage-ppanel-en-1024.png"), fullPage: true });
      await page.context().close();
    } finally {
      await ppNative.close();
      await pp.close();
    }
  });

  it("opens a ticket and replies to it", async () => {
    const page = await signedIn(1024, 700);
    await page.goto(native.origin + "/dashboard/tickets/");
    await page.getByTestId("ticket-card").first().waitFor();
    await page.getByTestId("ticket-new").click();
    await page.getByTestId("ticket-send").click();
    await page.getByText("Please enter a subject").waitFor();
    await page.getByTestId("ticket-subject").fill("Browser check ticket");
    await page.getByTestId("ticket-message").fill("First message from the browser check.");
    await page.getByTestId("ticket-send").click();
    const card = page.getByTestId("ticket-card").filter({ hasText: "Browser check ticket" });
    await card.waitFor();
    await shoot(page, "tickets");
    await card.click();
    await page.waitForURL(/\/dashboard\/tickets\/\?id=\d+/);
    await page.getByTestId("ticket-message-row").filter({ hasText: "First message from the browser check." }).waitFor();
    await page.getByTestId("ticket-reply").fill("A reply, sent from the conversation.");
    await page.getByTestId("ticket-reply-send").click();
    await page.getByTestId("ticket-message-row").filter({ hasText: "A reply, sent from the conversation." }).waitFor();
    await page.reload();
    await page.getByTestId("ticket-message-row").filter({ hasText: "A reply, sent from the conversation." }).waitFor();
    await shoot(page, "ticket-conversation");
    await page.getByTestId("ticket-close").click();
    await page.getByTestId("confirm-dialog-ok").click();
    await page.getByTestId("ticket-closed-note").waitFor();
    await page.context().close();
  }, 120_000);

  it("shows the profile, usage and More screens, and changes the password so the new one signs in", async () => {
    const page = await signedIn(1024, 700);
    await page.goto(native.origin + "/dashboard/profile/");
    await page.getByTestId("profile-email").filter({ hasText: "d···@orvalo.test" }).waitFor();
    await page.getByTestId("profile-plan").waitFor();
    await page.getByTestId("order-row").first().waitFor();
    // The balance is money like any other: the panel's symbol and two decimals.
    expect(await page.getByTestId("profile-balance").textContent()).toMatch(/^¥\d+\.\d\d$/);
    await shoot(page, "profile");
    await page.goto(native.origin + "/dashboard/usage/");
    await page.getByTestId("traffic-log").waitFor();
    // A classic reset day: a count of days.
    expect(await page.getByTestId("usage-reset-countdown").textContent()).toBe("12 days");
    // On a phone, beside the sidebar of a small window and wide, every figure of the log stays
    // on one line and inside the card, which has nothing to scroll sideways.
    for (const [width, stacked] of [[374, true], [800, true], [1024, false]] as const) {
      await page.setViewportSize({ width, height: 700 });
      const layout = await page.getByTestId("traffic-log").evaluate((log) => {
        const card = log.parentElement!;
        const edge = card.getBoundingClientRect().right;
        const outside = Array.from(log.querySelectorAll("dd, td"))
          .filter((cell) => cell.getClientRects().length > 0)
          .map((cell) => ({ text: cell.textContent, rect: cell.getBoundingClientRect(), line: parseFloat(getComputedStyle(cell).lineHeight) }))
          .filter(({ rect, line }) => rect.right > edge || rect.height > line * 1.5)
          .map(({ text }) => text);
        return { outside, scrolls: card.scrollWidth > card.clientWidth, days: log.querySelector("ul")!.getClientRects().length > 0 };
      });
      expect(layout, "at " + width + " px").toEqual({ outside: [], scrolls: false, days: stacked });
    }
    await shoot(page, "usage");
    await page.goto(native.origin + "/dashboard/more/");
    await page.getByTestId("notice-entry").first().waitFor();
    // An HTML notice previews as its text: no markup shown, nothing of it run.
    const preview = (await page.getByTestId("notices-panel").getByTestId("notice-entry").filter({ hasText: "New nodes in Osaka" }).textContent())!;
    expect(preview).toContain("Two new nodes are online:");
    expect(preview).not.toContain("<");
    expect(await page.evaluate(() => (window as any).__noticeScriptRan)).toBeUndefined();
    await shoot(page, "more");
    await page.getByTestId("checkin-button").click();
    await page.getByTestId("checkin-claim").filter({ hasText: "Checked in" }).waitFor();
    await page.goto(native.origin + "/dashboard/more/checkins/");
    await page.getByTestId("checkins-page").getByText("Checked in").first().waitFor();
    await shoot(page, "checkins");
    // From the current month back to the first kept one, and no further either way.
    const month = page.getByTestId("checkins-month");
    const current = (await month.textContent())!;
    const shift = (by: number) => new Date(Date.UTC(Number(current.slice(0, 4)), Number(current.slice(5, 7)) - 1 + by, 1)).toISOString().slice(0, 7);
    expect(await page.getByTestId("checkins-next").isDisabled()).toBe(true);
    await page.getByTestId("checkins-previous").click();
    await month.filter({ hasText: shift(-1) }).waitFor();
    await page.getByText("Reward delivered · 1.00 GB").waitFor();
    await page.getByText("Reward needs review").waitFor();
    await shoot(page, "checkins-last-month", async () => {
      await page.getByTestId("checkins-previous").click();
      await month.filter({ hasText: shift(-1) }).waitFor();
    });
    await page.getByTestId("checkins-previous").click();
    await page.getByTestId("checkins-previous").click();
    await month.filter({ hasText: shift(-2) }).waitFor();
    expect(await page.getByTestId("checkins-previous").isDisabled()).toBe(true);
    expect(await page.getByTestId("checkins-next").isDisabled()).toBe(false);
    await page.goto(native.origin + "/dashboard/profile/orders/");
    await page.getByTestId("order-row").first().waitFor();
    await shoot(page, "orders");

    await page.goto(native.origin + "/dashboard/profile/?tab=security");
    await page.getByTestId("password-first").fill(accountPassword);
    await page.getByTestId("password-new").fill("abcde");
    await page.getByTestId("password-confirm").fill("abcde");
    await page.getByTestId("password-submit").click();
    await page.getByText("Password must be at least 6 characters").waitFor();
    await page.getByTestId("password-new").fill("a-new-password");
    await page.getByTestId("password-confirm").fill("a-new-password");
    await page.getByTestId("password-submit").click();
    await page.getByText("Password changed").waitFor();
    accountPassword = "a-new-password";
    await page.context().close();

    const context = await browser.newContext({ viewport: { width: 1024, height: 700 }, locale: "en-US" });
    const again = await context.newPage();
    await again.goto(native.origin + "/login/");
    await again.getByPlaceholder("Email").fill("demo@orvalo.test");
    await again.getByPlaceholder("Password").fill("a-new-password");
    await again.getByRole("button", { name: "Login" }).click();
    await again.waitForURL(native.origin + "/dashboard/");
    await context.close();
  }, 120_000);

  it("pops up notices in the header menu once per window on wide windows, and keeps their read marks", async () => {
    const popupPanel = await startPanel(["--board", "xboard", "--no-proxies", "--popups", "on"], PASSWORD);
    const localeFile = join(mkdtempSync(join(tmpdir(), "orvalo-tray-")), "ui-locale.txt");
    const popupNative = await startFakeNative(DIST, popupPanel, localeFile, { middlewareUrl: popupPanel.origin });
    try {
      const page = await signedIn(1024, 700, popupNative.origin);
      const popup = page.getByTestId("notice-popup");
      await popup.filter({ hasText: "Maintenance window" }).waitFor();
      expect(await page.getByTestId("notifications-unread").textContent()).toBe("3");
      await page.getByTestId("notice-popup-ok").click();
      // The next pop-up: a tagged HTML notice, shown as text, its script never run.
      await popup.filter({ hasText: "New nodes in Osaka" }).waitFor();
      const text = (await popup.textContent())!;
      expect(text).toContain("• Osaka 1");
      expect(text).not.toContain("<");
      expect(await page.evaluate(() => (window as any).__noticeScriptRan)).toBeUndefined();
      await popup.getByRole("button", { name: "Read more" }).click();
      await page.getByTestId("notice-dialog").filter({ hasText: "Try them today." }).waitFor();
      await page.getByTestId("notice-dialog").getByRole("button", { name: "Got it" }).click();
      expect(await page.getByTestId("notifications-unread").textContent()).toBe("1");

      // The same window never pops them up again, on this screen or another.
      await page.reload();
      await page.getByTestId("notifications-unread").waitFor();
      await page.goto(popupNative.origin + "/dashboard/plan/");
      await page.getByTestId("plan-card").first().waitFor();
      await page.waitForTimeout(500);
      expect(await page.getByTestId("notifications-menu").count()).toBe(0);
      await page.getByTestId("notifications-button").click();
      const entries = page.getByTestId("notifications-menu").getByTestId("notice-entry");
      expect(await entries.count()).toBe(3);
      expect(await page.getByTestId("notifications-menu").getByTestId("notice-unread").count()).toBe(1);
      await entries.filter({ hasText: "Welcome to the demo panel" }).click();
      await page.getByTestId("notice-dialog").filter({ hasText: "Nothing here is real." }).waitFor();
      await page.getByTestId("notice-dialog").getByRole("button", { name: "Got it" }).click();
      expect(await page.getByTestId("notifications-unread").count()).toBe(0);

      await page.goto(popupNative.origin + "/dashboard/");
      // Pop-ups need a wide window; the narrow picture then shows the same open menu narrow.
      await shoot(page, "notifications-popup", async () => {
        await page.setViewportSize({ width: 1024, height: 700 });
        await page.evaluate(() => {
          sessionStorage.removeItem("orvalo-apps:shown-popup-notice-ids");
          localStorage.removeItem("orvalo-apps:read-notices");
        });
        await page.reload();
        await popup.filter({ hasText: "Maintenance window" }).waitFor();
      });
      await shoot(page, "notifications-menu", async () => {
        await page.getByTestId("notifications-button").click();
        await page.getByTestId("notifications-menu").waitFor();
      });
      await page.context().close();

      // A narrow window lists the notices but pops nothing up; the More item carries the dot.
      const narrow = await signedIn(374, 700, popupNative.origin);
      await narrow.getByTestId("more-unread-dot").waitFor();
      await narrow.waitForTimeout(500);
      expect(await narrow.getByTestId("notifications-menu").count()).toBe(0);
      await narrow.goto(popupNative.origin + "/dashboard/more/");
      await narrow.getByTestId("notices-panel").getByTestId("notice-entry").first().waitFor();
      expect(await narrow.getByTestId("notices-panel").getByTestId("notice-entry").count()).toBe(2);
      await narrow.getByRole("button", { name: "View all" }).click();
      expect(await narrow.getByTestId("notices-panel").getByTestId("notice-entry").count()).toBe(3);
      await narrow.context().close();
    } finally {
      await popupNative.close();
      await popupPanel.close();
    }
  }, 120_000);

  it("buys from the store: checkout, payment hand-off, paid store order", async () => {
    const page = await signedIn(1024, 700);
    await page.goto(native.origin + "/dashboard/store/");
    await page.getByTestId("product-card").first().waitFor();
    // Store prices in yuan read like the panel's plans: "¥9.90", never "CN¥9.90".
    const prices = await page.getByTestId("product-card").allTextContents();
    expect(prices.join(" ")).toMatch(/¥\d+\.\d\d/);
    expect(prices.join(" ")).not.toContain("CN¥");
    await shoot(page, "store");
    await page.getByTestId("product-card").first().click();
    await page.getByTestId("store-total").waitFor();
    await shoot(page, "store-product");
    await page.getByTestId("store-buy").click();
    await page.waitForURL(/\/dashboard\/order\/\?source=commerce&id=/);
    await page.getByTestId("commerce-payment-status").filter({ hasText: "pending" }).waitFor();
    await page.getByTestId("commerce-open-payment").click();
    await page.waitForTimeout(300);
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByTestId("commerce-payment-status").filter({ hasText: "paid" }).waitFor();
    expect(opened.at(-1)).toMatch(/\/pay\/commerce\//);
    await page.screenshot({ path: join(OUTPUT, "commerce-order-en-1024.png") });

    // A traffic pack priced by tier: 60 GiB at the 50 GiB tier's unit price.
    await page.goto(native.origin + "/dashboard/store/?kind=traffic");
    await page.getByTestId("product-card").first().click();
    await page.getByRole("spinbutton").fill("60");
    await page.getByTestId("store-total").filter({ hasText: "90.00" }).waitFor();

    // A blind box: its odds, then sealed until paid and opened.
    await page.goto(native.origin + "/dashboard/store/?kind=blind_box");
    await page.getByTestId("product-card").first().click();
    await page.getByTestId("blind-box-odds").filter({ hasText: "90%" }).waitFor();
    await shoot(page, "store-blind-box");
    await page.getByTestId("store-buy").click();
    await page.waitForURL(/\/dashboard\/order\/\?source=commerce&id=/);
    await page.getByTestId("commerce-open-payment").click();
    await page.waitForTimeout(300);
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByRole("button", { name: "Open the box" }).click();
    await page.getByText(/^You got: /).waitFor();
    await page.screenshot({ path: join(OUTPUT, "commerce-blind-box-opened-en-1024.png") });
    await page.context().close();
  }, 120_000);

  it("retries a store checkout whose answer was lost with the same request id: one order, not two", async () => {
    const page = await signedIn(1024, 700);
    // The first checkout reaches the panel, which creates the order, but its answer never comes
    // back to the page: the bridge call is carried out and then dropped.
    const checkouts: { requestBody: string; answer: any }[] = [];
    let dropNext = true;
    await page.route("**/__test_bridge/invoke", async (route) => {
      const sent = route.request().postData() ?? "";
      const call = JSON.parse(sent);
      if (call.command !== "api_transport" || !String(call.args?.args?.path ?? "").includes("/_proxy/commerce/checkout")) {
        return route.continue();
      }
      const response = await route.fetch();
      const answer = await response.json();
      checkouts.push({ requestBody: sent, answer });
      if (dropNext) {
        dropNext = false;
        return route.abort("connectionreset");
      }
      return route.fulfill({ response });
    });
    await page.goto(native.origin + "/dashboard/store/");
    await page.getByTestId("product-card").first().click();
    await page.getByTestId("store-total").waitFor();
    await page.getByTestId("store-buy").click();
    await expect.poll(() => checkouts.length, { timeout: 15_000 }).toBe(1);
    // The page stays on the product, and its pending record keeps the request id for the retry.
    const pending = async () =>
      page.evaluate(() =>
        Object.keys(localStorage)
          .filter((k) => k.startsWith("orvalo-commerce:checkout:v1:"))
          .map((k) => JSON.parse(localStorage.getItem(k) ?? "null")?.request_id as string),
      );
    await expect.poll(pending, { timeout: 10_000 }).toHaveLength(1);
    const [requestId] = await pending();
    expect(page.url()).not.toContain("/dashboard/order/");

    await page.getByTestId("store-buy").click();
    await page.waitForURL(/\/dashboard\/order\/\?source=commerce&id=/);
    expect(checkouts).toHaveLength(2);
    const orderOf = (answer: any) => JSON.parse(Buffer.from(answer.result.body).toString("utf8")).order_id;
    // The demo panel names a new order by its request id, so both answers naming the kept id show
    // that the retry sent it again and found the order the first request created.
    expect(orderOf(checkouts[0]!.answer)).toBe(requestId);
    expect(orderOf(checkouts[1]!.answer)).toBe(requestId);
    expect(new URL(page.url()).searchParams.get("id")).toBe(requestId);
    expect(await pending()).toHaveLength(0);
    await page.context().close();
  }, 120_000);

  it("buys as a guest through to an active subscription, and restores the order from its recovery code", async () => {
    const context = await browser.newContext({ viewport: { width: 1024, height: 700 }, locale: "en-US" });
    const page = await context.newPage();
    await page.goto(native.origin + "/guest-checkout/");
    await page.getByTestId("guest-form").waitFor();
    await shoot(page, "guest-checkout");
    await page.getByTestId("guest-email").fill("guest-buyer@orvalo.test");
    await page.getByTestId("guest-password").fill("guest-password-1");
    await page.getByTestId("guest-confirm").fill("guest-password-1");
    await page.getByTestId("guest-coupon").fill("NOPE");
    await page.getByTestId("guest-coupon-apply").click();
    await page.getByTestId("guest-message").filter({ hasText: "Coupon is not available" }).waitFor();
    await page.getByTestId("guest-terms").check();
    await page.getByTestId("guest-submit").click();
    await page.getByTestId("guest-message").filter({ hasText: "Validate coupon" }).waitFor();
    await page.getByTestId("guest-coupon").fill("DEMO10");
    await page.getByTestId("guest-coupon-apply").click();
    await page.getByTestId("guest-discount").filter({ hasText: "−¥1.50" }).waitFor();
    await page.getByTestId("guest-submit").click();
    await page.getByTestId("guest-stage").filter({ hasText: "Awaiting payment" }).waitFor();
    const code = await page.getByTestId("guest-recovery-code").inputValue();
    await page.getByTestId("guest-open-payment").click();
    await page.getByTestId("guest-stage").filter({ hasText: "Your subscription is active" }).waitFor({ timeout: 20_000 });
    await page.screenshot({ path: join(OUTPUT, "guest-completed-en-1024.png") });
    await context.close();

    const other = await browser.newContext({ viewport: { width: 374, height: 700 }, locale: "en-US" });
    const restorePage = await other.newPage();
    await restorePage.goto(native.origin + "/guest-checkout/#restore-order");
    await restorePage.getByTestId("guest-restore-code").fill(code.slice(0, -1) + "!");
    await restorePage.getByTestId("guest-restore").click();
    await restorePage.getByTestId("guest-message").filter({ hasText: "This recovery code has no available order." }).waitFor();
    await restorePage.getByTestId("guest-restore-code").fill(code);
    await restorePage.getByTestId("guest-restore").click();
    await restorePage.getByTestId("guest-stage").filter({ hasText: "Your subscription is active" }).waitFor();
    await restorePage.screenshot({ path: join(OUTPUT, "guest-restored-en-374.png") });
    await restorePage.getByTestId("guest-go-login").click();
    await restorePage.getByPlaceholder("Email").fill("guest-buyer@orvalo.test");
    await restorePage.getByPlaceholder("Password").fill("guest-password-1");
    await restorePage.getByRole("button", { name: "Login" }).click();
    await restorePage.waitForURL(native.origin + "/dashboard/");
    await other.close();
  }, 120_000);
});
