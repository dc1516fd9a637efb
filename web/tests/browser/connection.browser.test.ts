// @vitest-environment node
// Real-browser check of the connection screens: the built pages in headless Chromium, signed in
// through the demo panel, with a scripted native session (scripted-core.ts). It connects (the
// store fetches the subscription, `prepare`s it, then starts the network), tests latencies,
// selects a node from the node list and returns home, watches and closes live connections,
// switches mode and layout, disconnects, and leaves screenshots of every screen, wide and narrow,
// in web/test-output/.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { startPanel, type DemoPanel } from "../e2e/demo-panel-fetcher";
import { startFakeNative, type FakeNative } from "./fake-native";
import { EVENT_PUMP, scriptedCore, type ScriptedCore } from "./scripted-core";

const CHROMIUM = "/usr/bin/chromium";
const WEB = resolve(__dirname, "../..");
const OUTPUT = join(WEB, "test-output");
const PASSWORD = "browser-demo-password";

// The pages are built afresh into a folder of this test, so the check always sees the current
// screens and never races another build of web/dist.
async function buildPages(): Promise<string> {
  const out = mkdtempSync(join(tmpdir(), "orvalo-web-connection-"));
  const { build } = await import("vite");
  await build({ root: WEB, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
  const routes = JSON.parse(readFileSync(join(WEB, "app", "route-paths.json"), "utf8")) as string[];
  for (const route of routes) {
    if (route === "/") continue;
    const dir = join(out, ...route.split("/").filter(Boolean));
    mkdirSync(dir, { recursive: true });
    copyFileSync(join(out, "index.html"), join(dir, "index.html"));
  }
  copyFileSync(join(out, "index.html"), join(out, "404.html"));
  return out;
}

describe.skipIf(!existsSync(CHROMIUM))("connection screens in Chromium", () => {
  let dist: string;
  let panel: DemoPanel;
  let native: FakeNative;
  let core: ScriptedCore;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    dist = await buildPages();
    mkdirSync(OUTPUT, { recursive: true });
    panel = await startPanel(["--board", "xboard", "--no-proxies"], PASSWORD);
    core = scriptedCore();
    const localeFile = join(mkdtempSync(join(tmpdir(), "orvalo-tray-")), "ui-locale.txt");
    native = await startFakeNative(dist, panel, localeFile, { middlewareUrl: panel.origin }, core.commands);
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
    const context = await browser.newContext({ viewport: { width: 1024, height: 600 }, locale: "en-US" });
    await context.addInitScript(EVENT_PUMP);
    page = await context.newPage();
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await native?.close();
    await panel?.close();
    if (dist) rmSync(dist, { recursive: true, force: true });
  });

  const shot = (name: string) => page.screenshot({ path: join(OUTPUT, name + ".png") });
  // The whole scrolling screen, for screens taller than the window.
  const fullShot = async (name: string) => {
    const height = await page.evaluate(() => document.querySelector("main")?.scrollHeight ?? 600);
    await page.setViewportSize({ width: 1024, height: Math.min(2400, height + 80) });
    await page.waitForTimeout(150);
    await shot(name);
    await page.setViewportSize({ width: 1024, height: 600 });
  };
  const ops = () => core.ops.map((o) => o.op);

  async function narrow<T>(name: string, then?: () => Promise<T>) {
    await page.setViewportSize({ width: 374, height: 600 });
    await page.waitForTimeout(150);
    if (then) await then();
    await shot(name + "-374x600");
    await page.setViewportSize({ width: 1024, height: 600 });
    await page.waitForTimeout(150);
  }

  it("signs in, connects through prepare and network, and shows the session", async () => {
    await page.goto(native.origin + "/login/");
    await page.getByPlaceholder("Email").fill("demo@orvalo.test");
    await page.getByPlaceholder("Password").fill(PASSWORD);
    await page.getByRole("button", { name: "Login" }).click();
    await page.waitForURL(native.origin + "/dashboard/");
    // The first status without a profile while signed in prepares the subscription.
    await page.getByTestId("node-picker").getByText("🇭🇰 Hong Kong 01").waitFor();
    expect(ops()).toContain("prepare");
    await page.getByTestId("connect-button").click();
    await page.locator('[data-testid="connect-button"][data-phase="connected"]').waitFor();
    const prepares = core.ops.filter((o) => o.op === "prepare");
    expect(prepares.length).toBeGreaterThanOrEqual(2);
    expect(prepares.at(-1)!.args.owner).toMatch(/^[0-9a-f]{64}$/);
    expect(ops().at(-1) === "network" || ops().includes("network")).toBe(true);
    expect(ops().lastIndexOf("prepare")).toBeLessThan(ops().lastIndexOf("network"));
    expect(await page.getByTestId("status-line").first().textContent()).toContain("System proxy ready · Connectivity check passed");
    await page.getByTestId("live-rates").waitFor();
    await page.waitForTimeout(1500);
    await shot("home-simple-1024x600");
    await narrow("home-simple-closed", async () => {
      await page.locator('[data-testid="bottom-sheet"][data-open="false"]').waitFor();
    });
    await narrow("home-simple", async () => {
      await page.getByTestId("sheet-handle").press("ArrowUp");
      await page.locator('[data-testid="bottom-sheet"][data-open="true"]').waitFor();
    });
  });

  it("tests latencies in the node list and selects a node, returning home from the connection panel", async () => {
    await page.getByTestId("node-picker").click();
    await page.waitForURL(/\/dashboard\/nodes\/\?from=connection$/);
    await page.getByTestId("test-all").click();
    const tokyo = page.locator('[data-node="JP Tokyo 02"] [data-testid="node-latency"]');
    await page.waitForFunction(() => document.querySelector('[data-node="JP Tokyo 02"] [data-testid="node-latency"]')?.textContent === "210 ms");
    expect(await tokyo.textContent()).toBe("210 ms");
    expect(await page.locator('[data-node="US Los Angeles"] [data-testid="node-latency"]').textContent()).toBe("Timeout");
    await page.waitForFunction(() => document.querySelector('[data-testid="test-all"]')?.getAttribute("aria-label") === "Test all node latencies");
    await page.getByTestId("node-search").fill("TOKYO");
    expect(await page.getByTestId("node-card").count()).toBe(1);
    await page.getByTestId("node-search").fill("");
    await shot("nodes-1024x600");
    await narrow("nodes");
    await page.locator('[data-node="SG Singapore"]').click();
    await page.getByText("Selected node: SG Singapore").waitFor();
    await page.waitForURL(native.origin + "/dashboard/");
    expect(core.state.selected).toBe("SG Singapore");
    await page.getByTestId("recent-nodes").getByText("SG Singapore").waitFor();
  });

  it("lists live connections, pages them, and closes one and then all", async () => {
    await page.goto(native.origin + "/dashboard/connections/");
    await page.getByTestId("connection-list").waitFor({ timeout: 8000 }).catch(async (e) => {
      await shot("debug-connections");
      throw e;
    });
    expect(await page.getByTestId("connection-row").count()).toBe(40);
    expect(await page.getByTestId("connections-footer").textContent()).toBe("Total 45, showing 1–40");
    // A connection without host, destination and chain, on the second page.
    await page.getByTestId("next-page").click();
    expect(await page.getByTestId("connections-footer").textContent()).toBe("Total 45, showing 41–45");
    await page.getByText("Unavailable:443").waitFor();
    await page.getByText("Not provided by the core").first().waitFor();
    await page.getByRole("radio", { name: "UDP" }).click();
    expect(await page.getByTestId("connection-row").count()).toBe(9);
    await page.getByRole("radio", { name: "All" }).click();
    await shot("connections-1024x600");
    await narrow("connections");
    await page.getByTestId("connection-row").first().getByRole("button", { name: "Close connection" }).click();
    await page.getByText("Connection closed").waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="connections-footer"]')?.textContent === "Total 44, showing 1–40");
    await page.getByTestId("close-all").click();
    await page.getByTestId("confirm-close-all").click();
    await page.getByTestId("connections-empty").getByText("No active connections").waitFor();
    expect(core.ops.filter((o) => o.op === "close-connection").map((o) => o.args.id).at(-1)).toBe("all");
  });

  it("shows the advanced overview, switches mode, and disconnects", async () => {
    await page.evaluate(() => localStorage.setItem("orvalo-connection-preferences", JSON.stringify({ layout: "advanced", tunEnabled: false, systemProxyEnabled: true })));
    await page.goto(native.origin + "/dashboard/");
    await page.getByTestId("advanced-overview").waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="reachability-summary"]')?.textContent === "2 of 4 services reachable");
    expect(await page.getByTestId("exit-ip").textContent()).toContain("203.···.45");
    await page.getByRole("radio", { name: "Global" }).click();
    await page.waitForFunction(() => document.querySelector('[role="radio"][aria-checked="true"]')?.textContent === "Global");
    expect(core.state.mode).toBe("global");
    await page.waitForTimeout(800);
    await shot("home-advanced-1024x600");
    await fullShot("home-advanced-1024-full");
    await narrow("home-advanced");
    await page.getByTestId("connect-button").click();
    await page.locator('[data-testid="connect-button"][data-phase="disconnected"]').waitFor();
    expect(ops().at(-1) === "stop" || ops().includes("stop")).toBe(true);
    await page.getByTestId("traffic-upload").getByText("Not connected").waitFor();
  });
});
