// @vitest-environment node
// Real-browser check that text from a subscription, the proxy core and the panel is shown as
// text and never becomes markup: node and group names, connection hosts, processes and rule
// payloads, diagnosis answers, error messages and the API proxy status carry HTML, script,
// entities, attribute breakouts and i18next nesting. The built pages run in headless Chromium
// with the fake native side and a scripted session (scripted-core.ts) whose profile holds those
// names; the window is tall, so no floating control covers a card. On every screen the literal text must be visible, and nothing an injection would leave
// behind may exist: no flag set by an injected handler, no dialog, no element with an inline
// handler attribute, no element made from a name.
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
const PASSWORD = "browser-demo-password";

// Each payload sets window.__pwned (or opens a dialog) if it ever runs.
const NAMES = [
  `<img src=x onerror="window.__pwned='img'">`,
  `<script>window.__pwned='script'</script>`,
  `&lt;b&gt;entity&lt;/b&gt; & <b>bold</b>`,
  `"><svg onload="window.__pwned='svg'">`,
  `'><iframe srcdoc="<script>parent.__pwned='iframe'</script>">`,
  `javascript:window.__pwned='href'`,
  `$t(core.nodes.search) {node} {{node}}`,
  `<a href="javascript:alert(1)">link</a>`,
];
const GROUPS = [`<i onmouseover="window.__pwned='group'">Proxy</i>`, `G "&amp;" <u>2</u>`];
const ORGANIZATION = `<img src=x onerror="window.__pwned='org'">Transit & Co`;
const HOST = `<img src=x onerror="window.__pwned='host'">.example`;
const PROCESS = `<script>window.__pwned='process'</script>`;
const PAYLOAD = `"><svg onload="window.__pwned='rule'">`;
const BAD_SELECT = `节点 <img src=x onerror="window.__pwned='error'"> 不存在`;
const REVISION = `<img src=x onerror="window.__pwned='revision'">`;

// The pages are built afresh into a folder of this test, so the check always sees the current
// screens and never races another build of web/dist.
async function buildPages(): Promise<string> {
  const out = mkdtempSync(join(tmpdir(), "orvalo-web-security-"));
  const { build } = await import("vite");
  await build({ root: WEB, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
  const routes = JSON.parse(readFileSync(join(WEB, "app", "route-paths.json"), "utf8")) as string[];
  for (const route of routes.filter((r) => r !== "/")) {
    const dir = join(out, ...route.split("/").filter(Boolean));
    mkdirSync(dir, { recursive: true });
    copyFileSync(join(out, "index.html"), join(dir, "index.html"));
  }
  copyFileSync(join(out, "index.html"), join(out, "404.html"));
  return out;
}

// The scripted session, with the hostile profile, connections and answers.
function hostileCore(): ScriptedCore {
  const core = scriptedCore();
  const state = core.state as any;
  const nodes = NAMES.map((name, i) => ({ name, kind: ["ss", "vmess", "trojan", "vless"][i % 4] }));
  const profile = {
    nodes,
    groups: [
      { name: GROUPS[0], members: NAMES },
      { name: GROUPS[1], members: NAMES.slice(0, 3) },
    ],
  };
  const status = core.commands["core_action:status"]!;
  const prepare = core.commands["core_action:prepare"]!;
  const network = core.commands["core_action:network"]!;
  const batch = core.commands["core_action:latency-batch"]!;
  // The page stays busy until the batch call returns, after its last result.
  core.commands["core_action:latency-batch"] = async (args) => {
    const answer = await batch(args);
    state.batchesDone = (state.batchesDone ?? 0) + 1;
    return answer;
  };
  core.commands["core_action:prepare"] = async (args) => {
    await prepare(args);
    state.profile = profile;
    if (!NAMES.includes(state.selected)) Object.assign(state, { group: GROUPS[0], selected: NAMES[0] });
    return status({});
  };
  core.commands["core_action:select"] = (a) => {
    core.ops.push({ op: "select", args: a });
    // The session refuses one of the nodes with a message that names it.
    if (!NAMES.includes(a.node) || a.node === NAMES[6]) throw BAD_SELECT;
    Object.assign(state, { group: a.group, selected: a.node });
    return status({});
  };
  core.commands["core_action:network"] = async (args) => {
    const answer = await network(args);
    state.connections = state.connections.slice(0, 6).map((c: any, i: number) => ({
      ...c,
      host: i === 0 ? HOST : c.host,
      process: PROCESS,
      chains: [GROUPS[0], NAMES[i % NAMES.length]],
      rule: "RuleSet",
      rule_payload: PAYLOAD,
    }));
    return answer;
  };
  core.commands["core_action:diagnose"] = () => ({
    ip: "203.0.113.45",
    organization: ORGANIZATION,
    network_type: null,
    quality: null,
    services: [
      { name: "Google", status: "reachable", latency: 142 },
      { name: NAMES[0], status: "reachable", latency: 1 },
    ],
  });
  const transport = { revision: REVISION, cached: true, enabled: false, configured: true, active: false, available: true, bypassed: false };
  core.commands["api_transport:status"] = () => transport;
  core.commands["api_transport:configure"] = () => transport;
  return core;
}

// Runs before the pages' scripts: counts dialogs, and records every element that appears with an
// inline handler attribute or as one of the payloads' tags.
const WATCH = `(() => {
  window.__dialogs = 0;
  window.__planted = [];
  const note = (el) => {
    if (!(el instanceof Element)) return;
    const handler = [...el.attributes].some((a) => a.name.startsWith("on"));
    const tag = el.tagName.toLowerCase();
    const src = el.getAttribute("src");
    if (handler || tag === "iframe" || (tag === "img" && src === "x") || (tag === "script" && document.readyState !== "loading")
        || ((tag === "b" || tag === "i" || tag === "u") && /bold|Proxy|2/.test(el.textContent || ""))
        || (tag === "a" && /^\\s*javascript:/i.test(el.getAttribute("href") || ""))) {
      window.__planted.push(el.outerHTML.slice(0, 200));
    }
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "attributes") note(r.target);
      for (const n of r.addedNodes) {
        note(n);
        if (n instanceof Element) n.querySelectorAll("*").forEach(note);
      }
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
})();`;

describe.skipIf(!existsSync(CHROMIUM))("hostile names render as text", () => {
  let dist: string;
  let panel: DemoPanel;
  let native: FakeNative;
  let core: ScriptedCore;
  let browser: Browser;
  let page: Page;
  const dialogs: string[] = [];

  beforeAll(async () => {
    dist = await buildPages();
    panel = await startPanel(["--board", "xboard", "--no-proxies"], PASSWORD);
    core = hostileCore();
    const localeFile = join(mkdtempSync(join(tmpdir(), "orvalo-tray-")), "ui-locale.txt");
    native = await startFakeNative(dist, panel, localeFile, { middlewareUrl: panel.origin }, core.commands);
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
    const context = await browser.newContext({ viewport: { width: 1024, height: 1400 }, locale: "en-US" });
    await context.addInitScript(EVENT_PUMP);
    await context.addInitScript(WATCH);
    await context.addInitScript(() => {
      localStorage.setItem("orvalo-connection-preferences", JSON.stringify({ layout: "advanced", tunEnabled: false, systemProxyEnabled: true }));
    });
    page = await context.newPage();
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await native?.close();
    await panel?.close();
    if (dist) rmSync(dist, { recursive: true, force: true });
  });

  // Nothing ran and nothing was planted, on the screen as it stands.
  async function expectClean(where: string) {
    await page.waitForTimeout(300);
    const found = await page.evaluate(() => ({
      pwned: (window as any).__pwned ?? null,
      planted: (window as any).__planted as string[],
      handlers: [...document.querySelectorAll("body *")].filter((e) => [...e.attributes].some((a) => a.name.startsWith("on"))).map((e) => e.outerHTML.slice(0, 120)),
      frames: document.querySelectorAll("iframe").length,
      jsLinks: [...document.querySelectorAll("a[href]")].filter((a) => /^\s*javascript:/i.test(a.getAttribute("href")!)).length,
    }));
    expect(found, where).toEqual({ pwned: null, planted: [], handlers: [], frames: 0, jsLinks: 0 });
    expect(dialogs, where).toEqual([]);
  }

  // The element's text, as the user sees it.
  const textOf = (testId: string) => page.getByTestId(testId).first().innerText();

  it("notices a name that does become markup", async () => {
    await page.goto(native.origin + "/login/");
    await page.getByPlaceholder("Email").waitFor();
    const caught = await page.evaluate(async (name) => {
      const planted = document.createElement("div");
      planted.innerHTML = name;
      document.body.append(planted);
      await new Promise((r) => setTimeout(r, 300));
      const seen = { pwned: (window as any).__pwned, planted: (window as any).__planted.length };
      planted.remove();
      delete (window as any).__pwned;
      (window as any).__planted = [];
      return seen;
    }, NAMES[0]!);
    expect(caught).toEqual({ pwned: "img", planted: 1 });
    await expectClean("after the self-check");
  });

  it("shows the hostile profile on the home screen as text", async () => {
    await page.goto(native.origin + "/login/");
    await page.getByPlaceholder("Email").fill("demo@orvalo.test");
    await page.getByPlaceholder("Password").fill(PASSWORD);
    await page.getByRole("button", { name: "Login" }).click();
    await page.waitForURL(native.origin + "/dashboard/");
    await page.waitForFunction((name) => document.querySelector('[data-testid="node-picker"]')?.textContent?.includes(name), NAMES[0]!);
    expect(await textOf("node-picker")).toContain(NAMES[0]);
    await expectClean("home, ready");

    await page.getByTestId("connect-button").click();
    await page.locator('[data-testid="connect-button"][data-phase="connected"]').waitFor();
    await page.getByTestId("advanced-overview").waitFor();
    await page.waitForFunction((org) => document.body.innerText.includes(org), ORGANIZATION, { timeout: 15_000 });
    await expectClean("home, connected with a diagnosis");
  });

  it("lists every hostile node by its literal name and selects one", async () => {
    await page.goto(native.origin + "/dashboard/nodes/");
    await page.getByTestId("node-card").first().waitFor();
    const cards = await page.$$eval('[data-testid="node-card"]', (cs) => cs.map((c) => ({ node: (c as HTMLElement).dataset.node, text: (c as HTMLElement).innerText })));
    expect(cards.map((c) => c.node)).toEqual(NAMES);
    for (const card of cards) expect(card.text).toContain(card.node);
    expect(await page.$$eval('[data-testid="group-chooser"] option', (os) => os.map((o) => o.textContent))).toEqual(GROUPS);
    await page.getByTestId("test-all").click();
    await page.waitForFunction(() => document.querySelector('[data-testid="test-all"]')?.getAttribute("aria-label") === "Test all node latencies");
    await expect.poll(() => (core.state as any).batchesDone, { timeout: 10_000 }).toBe(1);
    await expectClean("nodes");

    // A search for markup finds the names holding it, as plain text.
    await page.getByTestId("node-search").fill("<b>");
    expect(await page.$$eval('[data-testid="node-card"]', (cs) => cs.map((c) => (c as HTMLElement).dataset.node))).toEqual([NAMES[2]]);
    await page.getByTestId("node-search").fill("");

    const target = NAMES[3]!;
    await page.locator('[data-testid="node-card"]').nth(3).click();
    await page.getByText("Selected node: " + target, { exact: true }).waitFor();
    expect(core.state.selected).toBe(target);
    await page.goto(native.origin + "/dashboard/");
    await page.waitForFunction((name) => document.querySelector('[data-testid="node-picker"]')?.textContent?.includes(name), target);
    await expectClean("selected a hostile node");
  });

  it("shows hostile hosts, processes, chains and rule payloads in the connection list", async () => {
    await page.goto(native.origin + "/dashboard/connections/");
    await page.getByTestId("connection-list").waitFor({ timeout: 8000 });
    const rows = await page.getByTestId("connection-row").allInnerTexts();
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.some((r) => r.includes(HOST))).toBe(true);
    expect(rows.some((r) => r.includes(PROCESS))).toBe(true);
    expect(rows.some((r) => r.includes(PAYLOAD))).toBe(true);
    await page.getByTestId("connection-row").first().getByRole("button", { name: "Details" }).click().catch(() => undefined);
    expect(await page.getByTestId("connection-list").innerText()).toContain(GROUPS[0]);
    await expectClean("connections");
  });

  it("shows a hostile core error and the API proxy status without markup", async () => {
    await page.goto(native.origin + "/dashboard/nodes/");
    await page.getByTestId("node-card").first().waitFor();
    await page.locator('[data-testid="node-card"]').nth(6).click();
    const toast = page.locator("[data-sonner-toast]").filter({ hasNotText: "Selected node" }).first();
    await toast.waitFor({ timeout: 10_000 });
    const shown = await toast.innerText();
    // The message is either shown as it came, or replaced by the interface's own copy.
    if (shown.includes("不存在")) expect(shown).toContain(BAD_SELECT);
    expect(core.state.selected).toBe(NAMES[3]);
    await expectClean("a refused selection with a hostile message");
    await page.goto(native.origin + "/dashboard/settings/");
    await page.getByTestId("api-proxy-block").waitFor();
    await page.waitForTimeout(500);
    await expectClean("settings with a hostile API proxy revision");
    await page.goto(native.origin + "/dashboard/");
    await page.getByTestId("node-picker").waitFor();
    await expectClean("home after the settings");
  });
});
