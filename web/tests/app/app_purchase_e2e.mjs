// End-to-end check of buying a plan in the real application, on a classic and on a PPanel panel:
// `app --browser` with its real helper, the demo panel and headless Chromium. A freshly
// registered account (no plan, so nothing to connect to yet) opens the plan list, checks out a
// plan with a coupon, creates the order (10 % off) and pays it through the demo panel's payment page: on the classic
// panel the page hands the address to `open_checkout_payment`, which reaches the desktop's URL
// handler (a recorder here, never a real browser) and the "user" pays there while the order page
// polls until the order reads paid; on PPanel the window itself goes to the payment page and
// comes back. The new subscription is then prepared and connected, and a loopback page is
// fetched through the session's proxy port. Leaves screenshots in web/test-output/app-purchase-*.
// Exits 77 (skipped) when a piece is missing.
//
// usage: node app_purchase_e2e.mjs APP REPO_ROOT
import path from "node:path";
import { coreAction, disconnectAtHome, fail, fetchThroughProxy, panelRequest, requirePieces, runCheck, startSlowServer, waitUntil } from "./app_harness.mjs";

const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot, { helper: true });
const PASSWORD = "app-purchase-demo-password";
const BUYER_PASSWORD = "buyer-password-1";

async function purchase(harness, board, target) {
  const info = await harness.panel(board, ["--board", board], PASSWORD);
  const client = await harness.app(board, info);
  const at = (route) => new URL(route, client.url).href;
  const shot = (name) => path.join(pieces.output, "app-purchase-" + board + "-" + name + "-1024x600.png");
  const page = await harness.window(client.url, { middlewareUrl: info.origin });

  const email = "buyer-" + board + "@orvalo.test";
  await page.goto(at("/sign-up/"));
  await page.getByPlaceholder("Email", { exact: true }).fill(email);
  await page.getByPlaceholder("Password", { exact: true }).fill(BUYER_PASSWORD);
  await page.getByPlaceholder("Confirm password").fill(BUYER_PASSWORD);
  await page.getByRole("button", { name: "Sign up" }).click();
  await page.waitForURL(/\/dashboard\/$/, { timeout: 15000 });
  console.log(board + ": registered " + email);
  // Without a plan there is nothing to prepare: the refresh that signing in starts says so and
  // loads no profile.
  await page.getByText("No active subscription is available").waitFor({ timeout: 15000 });
  if ((await coreAction(page, "status")).profile) fail("a plan-less account has a profile loaded");

  await page.goto(at("/dashboard/plan/"));
  await page.getByTestId("plan-card").filter({ hasText: "Starter" }).getByRole("button").click();
  await page.waitForURL(board === "ppanel" ? /\/dashboard\/plan\/\?id=1&cycle=month_price&quantity=1$/ : /\/dashboard\/plan\/\?id=1&cycle=month_price$/);
  await page.getByTestId("plan-total").filter({ hasText: "¥15.00" }).waitFor({ timeout: 15000 });
  await page.getByTestId("coupon-input").fill("DEMO10");
  await page.getByTestId("coupon-apply").click();
  if (board !== "ppanel") {
    // The classic panel checks the coupon before the order exists.
    await page.getByTestId("coupon-note").filter({ hasText: "10% off" }).waitFor();
    const total = await page.getByTestId("plan-total").textContent();
    if (total !== "¥13.50") fail("total with the coupon: " + total);
  }
  // PPanel takes the code with the order and checks it there.
  await page.screenshot({ path: shot("checkout") });
  await page.getByTestId("create-order").click();
  await page.waitForURL(/\/dashboard\/order\/\?id=/, { timeout: 15000 });
  const orderUrl = page.url();
  const tradeNo = new URL(orderUrl).searchParams.get("id");
  await page.getByTestId("order-status").filter({ hasText: "Pending" }).waitFor({ timeout: 15000 });
  const payable = await page.getByTestId("order-payable").textContent();
  if (payable !== "¥13.50") fail("the order with the coupon asks " + payable);
  console.log("order " + tradeNo + " created, pending, " + payable + " with the coupon");
  await page.getByTestId("order-pay").click();

  const payment = new RegExp("^" + info.origin.replace(/[.]/g, "\\.") + "/pay/" + tradeNo + "\\?t=[0-9a-f-]+$");
  if (board === "ppanel") {
    // PPanel payment pages open in the window itself, not in the system browser.
    await page.waitForURL(payment, { timeout: 15000 });
    await page.getByRole("button", { name: /Pay/ }).click();
    await page.getByText("Paid. Return to the application.").waitFor({ timeout: 15000 });
    if (client.opened().length !== 0) fail("PPanel handed the payment to the browser: " + client.opened());
    await page.goto(orderUrl);
  } else {
    const opened = await waitUntil(() => client.opened().at(-1), "the payment hand-off to the browser");
    if (!payment.test(opened)) fail("the browser was handed " + opened);
    console.log("open_checkout_payment handed the browser " + new URL(opened).pathname);
    // The user pays in the browser; the order page keeps polling meanwhile.
    const form = new URLSearchParams({ t: new URL(opened).searchParams.get("t") });
    const paid = await panelRequest(info, new URL(opened).pathname, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: form.toString(),
    });
    if (paid.status !== 200 || !paid.text.includes("Paid. Return to the application.")) fail("the payment page: " + paid.status + " " + paid.text);
  }
  await page.getByTestId("order-status").filter({ hasText: "Completed" }).waitFor({ timeout: 20000 });
  if (await page.getByTestId("order-pay").count()) fail("a paid order still offers to pay");
  await page.screenshot({ path: shot("order-paid") });
  console.log("order " + tradeNo + " paid");

  // The new subscription: a connect press fetches it, prepares it and starts the session.
  await page.goto(at("/dashboard/"));
  // Opening the dashboard without a loaded profile prepares the subscription by itself; the
  // connect press after it prepares it again and starts the session.
  await page.getByTestId("recent-nodes").locator("button").first().waitFor({ timeout: 60000 });
  const prepared = await coreAction(page, "status");
  if (prepared.phase !== "ready" || prepared.selected !== "") fail("the new subscription: " + JSON.stringify(prepared).slice(0, 300));
  // A new subscription carries no node choice yet: connecting asks for one first.
  await page.getByTestId("connect-button").click();
  await page.getByText("Choose an outbound group and node first").waitFor({ timeout: 30000 });
  const node = prepared.profile.nodes[0].name;
  await page.getByTestId("recent-nodes").getByText(node).click();
  await page.getByText("Selected node: " + node).waitFor({ timeout: 15000 });
  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="connected"]').waitFor({ timeout: 60000 }).catch(async (error) => {
    const s = await coreAction(page, "status");
    console.log("native status: " + s.phase + " selected=" + s.selected + " error=" + s.error + "; page: " + (await page.getByTestId("status-line").first().textContent().catch(() => "?")));
    await page.screenshot({ path: shot("connect-failed") });
    throw error;
  });
  const connected = await coreAction(page, "status");
  if (!connected.profile || connected.profile.nodes.length === 0) fail("no profile after connecting: " + JSON.stringify(connected).slice(0, 300));
  const proxyPort = connected.stats?.proxy_port;
  if (typeof proxyPort !== "number" || proxyPort <= 0) fail("no proxy port: " + JSON.stringify(connected.stats));
  if (board === "ppanel" && !(await page.evaluate(() => localStorage.getItem("ppanel_subscription_id")))) fail("the bought PPanel subscription was not chosen");
  console.log("connected through " + connected.selected + " on proxy port " + proxyPort);
  await page.screenshot({ path: shot("connected") });

  const fetched = await fetchThroughProxy(proxyPort, "http://127.0.0.1:" + target.address().port + "/quick");
  if (fetched.status !== 200 || fetched.text !== "through the proxy") fail("a page through the proxy port: " + JSON.stringify(fetched));
  console.log("fetched a page through the session's proxy port");

  await disconnectAtHome(page, client.url);
  await page.context().close();
  client.child.kill("SIGTERM");
  info.child.kill("SIGTERM");
}

await runCheck(pieces, "app-purchase", async (harness) => {
  const target = await startSlowServer();
  try {
    for (const board of ["xboard", "ppanel"]) await purchase(harness, board, target);
  } finally {
    target.closeAllConnections?.();
    target.close();
  }
});
