// Screenshots of every screen of the real application for review: `app --browser` with its real
// helper and the demo panel, the demo account signed in and connected (with one connection kept
// open through the proxy port, so the live list has a row), each screen in a wide (1280×800) and
// a narrow (390×844) window, in English and Simplified Chinese; the screens whose data differs on
// a PPanel panel again from one (app-screen-ppanel-*). The signed-out screens (welcome,
// sign-in, registration, password reset, guest checkout) come from a window without an account.
// Each shot waits for its screen's content, so a screen that no longer loads fails the check.
// Leaves web/test-output/app-screen-<screen>-<language>-<width>x<height>.png (and -full.png, in a
// window tall enough for the whole screen, when its scroll area holds more than the window).
// Exits 77 (skipped) when a piece is missing.
//
// usage: node app_screens_e2e.mjs APP REPO_ROOT
import path from "node:path";
import { connectFirstNode, disconnectAtHome, fail, fetchThroughProxy, requirePieces, runCheck, signIn, startSlowServer } from "./app_harness.mjs";

const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot, { helper: true });
const PASSWORD = "app-screens-demo-password";
const SIZES = [[1280, 800], [390, 844]];
const LANGUAGES = [["en-US", "en"], ["zh-CN", "zh"]];

// Screen name, route (a function of the addresses found on the way) and the test id that shows
// its content has loaded.
const SIGNED_IN = [
  ["home", () => "/dashboard/", '[data-testid="connect-button"][data-phase="connected"]'],
  ["nodes", () => "/dashboard/nodes/", '[data-testid="node-card"]'],
  ["connections", () => "/dashboard/connections/", '[data-testid="connection-row"]'],
  ["settings", () => "/dashboard/settings/", '[data-testid="settings-mtu"]'],
  ["plans", () => "/dashboard/plan/", '[data-testid="plan-card"]'],
  ["plan-checkout", () => "/dashboard/plan/?id=1&cycle=month_price", '[data-testid="plan-total"]'],
  ["order", (found) => found.order, '[data-testid="order-status"]'],
  ["profile", () => "/dashboard/profile/", '[data-testid="profile-email"]'],
  ["orders", () => "/dashboard/profile/orders/", '[data-testid="order-row"]'],
  ["usage", () => "/dashboard/usage/", '[data-testid="traffic-log"]'],
  ["tickets", () => "/dashboard/tickets/", '[data-testid="ticket-card"]'],
  ["ticket", (found) => found.ticket, '[data-testid="ticket-message-row"]'],
  ["more", () => "/dashboard/more/", '[data-testid="notice-entry"]'],
  ["checkins", () => "/dashboard/more/checkins/", '[data-testid="checkins-page"]'],
  ["store", () => "/dashboard/store/", '[data-testid="product-card"]'],
  ["store-product", (found) => found.product, '[data-testid="store-total"]'],
];
const SIGNED_OUT = [
  ["welcome", "/", '[data-testid="welcome-title"]'],
  ["login", "/login/", 'button[type="submit"]'],
  ["sign-up", "/sign-up/", 'button[type="submit"]'],
  ["forgot-password", "/forgot-password/", 'button[type="submit"]'],
  ["guest-checkout", "/guest-checkout/", '[data-testid="guest-form"]'],
];

function shotPath(screen, tag, [width, height]) {
  return path.join(pieces.output, "app-screen-" + screen + "-" + tag + "-" + width + "x" + height + ".png");
}

// Every screen of `screens` in every size and language; `route` gives a screen's address.
async function shootAll(page, base, screens, route) {
  for (const [language, tag] of LANGUAGES) {
    await page.evaluate((l) => localStorage.setItem("orvaloui-locale", l), language);
    for (const size of SIZES) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      for (const [screen, where, ready] of screens) {
        await page.goto(new URL(route(where), base).href);
        await page.locator(ready).first().waitFor({ timeout: 20000 }).catch(() => fail(screen + " did not load in " + language + " at " + size.join("x")));
        // Fonts, pictures and entry animations settle.
        await page.waitForLoadState("networkidle").catch(() => {});
        await page.waitForTimeout(400);
        await page.screenshot({ path: shotPath(screen, tag, size) });
        // A screen whose scroll area holds more than the window shows is also shot in a window
        // tall enough for all of it, for review of what lies below.
        const hidden = await page.evaluate(() =>
          Math.max(0, ...[...document.querySelectorAll("main, div, section")].map((e) => (/(auto|scroll)/.test(getComputedStyle(e).overflowY) ? e.scrollHeight - e.clientHeight : 0))),
        );
        if (hidden > 4) {
          await page.setViewportSize({ width: size[0], height: Math.min(size[1] + hidden, 6000) });
          await page.waitForTimeout(300);
          await page.screenshot({ path: shotPath(screen, tag, size).replace(/\.png$/, "-full.png") });
          await page.setViewportSize({ width: size[0], height: size[1] });
        }
      }
    }
  }
  await page.evaluate(() => localStorage.setItem("orvaloui-locale", "en-US"));
}

// The demo account signed in on a `board` panel and connected, then `screens` shot with their
// names prefixed by `prefix`.
async function signedInTour(harness, board, screens, prefix) {
  const info = await harness.panel(board, ["--board", board], PASSWORD);
  const client = await harness.app(board, info);
  const at = (route) => new URL(route, client.url).href;
  const page = await harness.window(client.url, { middlewareUrl: info.origin });
  await signIn(page, "demo@orvalo.test", PASSWORD);
  const proxyPort = (await connectFirstNode(page)).stats.proxy_port;

  // Addresses of the screens that show one record.
  const found = {};
  await page.goto(at("/dashboard/profile/orders/"));
  found.order = await page.getByTestId("order-row").first().getAttribute("href");
  await page.goto(at("/dashboard/tickets/"));
  await page.getByTestId("ticket-card").first().click();
  await page.waitForURL(/\/dashboard\/tickets\/\?id=\d+/);
  found.ticket = new URL(page.url()).pathname + new URL(page.url()).search;
  await page.goto(at("/dashboard/store/"));
  await page.getByTestId("product-card").first().click();
  await page.getByTestId("store-total").waitFor();
  found.product = new URL(page.url()).pathname + new URL(page.url()).search;
  for (const [what, where] of Object.entries(found)) if (!where) fail("no address for the " + what + " screen");

  // One connection kept open for the live list: each trickles for ten seconds, so a new one
  // starts every eight.
  const slow = await startSlowServer();
  let running = true;
  const keepOpen = (async () => {
    while (running) {
      void fetchThroughProxy(proxyPort, "http://127.0.0.1:" + slow.address().port + "/slow");
      await new Promise((r) => setTimeout(r, 8000));
    }
  })();
  try {
    await shootAll(page, client.url, screens.map(([name, where, ready]) => [prefix + name, where, ready]), (where) => where(found));
  } finally {
    running = false;
    await keepOpen;
    slow.closeAllConnections?.();
    slow.close();
  }
  console.log(board + ": signed-in screens shot: " + screens.map(([name]) => name).join(", "));

  await disconnectAtHome(page, client.url);
  await page.context().close();
  client.child.kill("SIGTERM");
  info.child.kill("SIGTERM");
}

await runCheck(pieces, "app-screens", async (harness) => {
  const info = await harness.panel("signed-out", ["--board", "xboard", "--no-proxies"], PASSWORD);
  const client = await harness.app("signed-out", info);
  const guest = await harness.window(client.url, { middlewareUrl: info.origin });
  await shootAll(guest, client.url, SIGNED_OUT, (where) => where);
  await guest.context().close();
  console.log("signed-out screens shot");

  await signedInTour(harness, "xboard", SIGNED_IN, "");
  // The screens whose data differs on a PPanel panel.
  const ppanel = new Set(["home", "plans", "plan-checkout", "order", "profile", "orders", "tickets", "ticket"]);
  const screens = SIGNED_IN.filter(([name]) => ppanel.has(name)).map(([name, where, ready]) =>
    name === "plan-checkout" ? [name, () => "/dashboard/plan/?id=1&cycle=month_price&quantity=1", ready] : [name, where, ready],
  );
  await signedInTour(harness, "ppanel", screens, "ppanel-");
});
