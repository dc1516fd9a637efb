// End-to-end check that a hostile subscription's names stay text in the real application: `app
// --browser` with its real helper, signed in on the demo panel, whose subscription link is
// replaced (in the page's `prepare` calls) by one served over HTTPS on loopback by this script,
// with node and group names that carry HTML, script, entities and attribute breakouts. The real runtime screens and normalises it; the home, node list and
// connection screens in headless Chromium must show every name literally while no injected
// handler runs (a window flag it would set stays unset, no dialog opens, no element with an
// inline handler appears); after connecting through one of those nodes the tray's menu text and
// tooltip hold the name exactly. Exits 77 (skipped) when a piece is missing.
//
// usage: node app_hostile_names_e2e.mjs APP REPO_ROOT
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import path from "node:path";
import { coreAction, fail, requirePieces, runCheck, signIn, waitUntil } from "../../web/tests/app/app_harness.mjs";

const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot, { helper: true });
const PASSWORD = "app-hostile-names-demo-password";

const NAMES = [
  `<img src=x onerror="window.__pwned='img'">`,
  `<script>window.__pwned='script'</script>`,
  `&lt;b&gt;entity&lt;/b&gt; & <b>bold</b>`,
  `"><svg onload="window.__pwned='svg'">`,
  `HK_01 {{node}} $t(core.nodes.search)`,
];
const GROUP = `<i onmouseover="window.__pwned='group'">Proxy</i> & _G_`;

// YAML double-quoted scalars for the names.
const quoted = (text) => JSON.stringify(text);

function subscription(deadPort) {
  const lines = ["proxies:"];
  for (const name of NAMES) lines.push(`  - {name: ${quoted(name)}, type: socks5, server: 127.0.0.1, port: ${deadPort}}`);
  lines.push("proxy-groups:", `  - name: ${quoted(GROUP)}`, "    type: select", "    proxies:");
  for (const name of NAMES) lines.push("      - " + quoted(name));
  lines.push("rules:", "  - " + quoted("MATCH," + GROUP), "");
  return lines.join("\n");
}

// A self-signed certificate for 127.0.0.1, trusted by the application beside the panel's CA.
function certificate(dir) {
  const key = path.join(dir, "sub-key.pem");
  const cert = path.join(dir, "sub-cert.pem");
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: ["ignore", "ignore", "pipe"] });
  if (made.status !== 0) fail("openssl: " + made.stderr);
  return { key: readFileSync(key), cert: readFileSync(cert), certFile: cert };
}

const WATCH = `(() => {
  window.__dialogs = 0;
  window.alert = window.confirm = window.prompt = () => { window.__dialogs++; };
})();`;

async function expectClean(page, where) {
  await page.waitForTimeout(300);
  const found = await page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    dialogs: window.__dialogs,
    handlers: [...document.querySelectorAll("body *")].filter((e) => [...e.attributes].some((a) => a.name.startsWith("on"))).map((e) => e.outerHTML.slice(0, 120)),
    planted: [...document.querySelectorAll('img[src="x"], body script, svg[onload], iframe')].length,
  }));
  if (found.pwned !== null || found.dialogs !== 0 || found.handlers.length || found.planted) fail(where + ": markup from a name took effect: " + JSON.stringify(found));
}

await runCheck(pieces, "app-hostile-names", async (harness) => {
  const info = await harness.panel("panel", ["--board", "xboard", "--no-proxies"], PASSWORD);
  const tls = certificate(harness.home);
  const bundle = path.join(harness.home, "trusted.pem");
  writeFileSync(bundle, readFileSync(info.ca_file, "utf8") + "\n" + tls.cert.toString("utf8"));
  const deadPort = await new Promise((resolve) => {
    const probe = createServer({ key: tls.key, cert: tls.cert });
    probe.listen(0, "127.0.0.1", () => {
      const port = probe.address().port;
      probe.close(() => resolve(port));
    });
  });
  let served = 0;
  const server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    served++;
    res.writeHead(200, { "content-type": "text/yaml; charset=utf-8" });
    res.end(subscription(deadPort));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const client = await harness.app("client", { ...info, ca_file: bundle });
    const page = await harness.window(client.url, { middlewareUrl: info.origin }, { height: 1400 });
    await page.addInitScript(WATCH);
    // Every `prepare` the page sends names the hostile subscription instead of the panel's, as
    // if the panel had handed out that link.
    const url = "https://127.0.0.1:" + server.address().port + "/sub";
    await page.route("**/__orvalo/invoke", (route) => {
      const body = route.request().postData() ?? "";
      const call = body ? JSON.parse(body) : null;
      if (call?.command === "core_action" && call.args?.op === "prepare") {
        call.args.args.url = url;
        return route.continue({ postData: JSON.stringify(call) });
      }
      return route.continue();
    });
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    await signIn(page, "demo@orvalo.test", PASSWORD);
    await waitUntil(async () => (await coreAction(page, "status")).profile !== null, "the subscription to be prepared", 60000);

    const prepared = await coreAction(page, "status");
    if (served === 0) fail("the subscription was not fetched");
    const names = prepared.profile.nodes.map((n) => n.name);
    if (JSON.stringify(names) !== JSON.stringify(NAMES)) fail("the runtime changed the names: " + JSON.stringify(names));
    if (!prepared.profile.groups.some((g) => g.name === GROUP)) fail("the hostile group is missing: " + JSON.stringify(prepared.profile.groups));
    console.log("the runtime kept " + names.length + " hostile names and the group as they were");

    await page.goto(new URL("/dashboard/nodes/", client.url).href);
    await page.getByTestId("node-card").first().waitFor({ timeout: 20000 });
    const cards = await page.$$eval('[data-testid="node-card"]', (cs) => cs.map((c) => ({ node: c.dataset.node, text: c.innerText })));
    if (JSON.stringify(cards.map((c) => c.node)) !== JSON.stringify(NAMES)) fail("node list: " + JSON.stringify(cards));
    for (const card of cards) if (!card.text.includes(card.node)) fail("a card does not show its name literally: " + JSON.stringify(card));
    const groups = await page.$$eval('[data-testid="group-chooser"] option', (os) => os.map((o) => o.textContent));
    if (groups.length && !groups.includes(GROUP)) fail("group chooser: " + JSON.stringify(groups));
    await expectClean(page, "node list");
    console.log("node list shows every name as text");

    const target = NAMES[4];
    await page.locator('[data-testid="node-card"]').nth(4).click();
    await page.getByText("Selected node: " + target, { exact: true }).waitFor({ timeout: 15000 });
    await page.goto(new URL("/dashboard/", client.url).href);
    await page.waitForFunction((name) => document.querySelector('[data-testid="node-picker"]')?.textContent?.includes(name), target, { timeout: 15000 });
    await page.getByTestId("connect-button").click();
    await page.locator('[data-testid="connect-button"][data-phase="connected"]').waitFor({ timeout: 60000 });
    await expectClean(page, "home, connected");
    console.log("connected through " + JSON.stringify(target));

    const tray = await waitUntil(async () => {
      const model = await page.evaluate(() => fetch("/__orvalo/tray").then((r) => r.json()));
      const item = model.items.find((i) => i.id === "info");
      return item?.text?.startsWith(target) ? model : null;
    }, "the tray to name the node", 15000);
    const info_ = tray.items.find((i) => i.id === "info").text;
    if (!info_.startsWith(target + " \u00b7 ") || !tray.tooltip.includes(" \u00b7 " + target + " \u00b7 ")) fail("tray: " + JSON.stringify(tray));
    console.log("tray menu and tooltip hold the name exactly: " + JSON.stringify(info_));

    await page.goto(new URL("/dashboard/connections/", client.url).href);
    await page.waitForTimeout(1500);
    await expectClean(page, "connections");
    await page.goto(new URL("/dashboard/", client.url).href);
    await page.getByTestId("connect-button").click();
    await page.locator('[data-testid="connect-button"][data-phase="disconnected"]').waitFor({ timeout: 30000 });
    await expectClean(page, "home, disconnected");
    if (dialogs.length) fail("dialogs opened: " + JSON.stringify(dialogs));
    console.log("disconnected; no name ever became markup");
  } finally {
    server.close();
  }
});
