// End-to-end check that no secret leaks into a file or a log: the real `app --browser` with its
// real helper and the demo panel, driven from headless Chromium through a whole day's use — sign
// in through the built-in API proxy (the panel reached at a non-loopback address, so its policy's
// proxy node is used), connect, test latencies, disconnect, sign out, quit.
//
// Meanwhile it collects every secret of the run: the demo account's password, the panel's
// `auth_data` and `token`, the subscription address, the node passwords of the subscription, the
// token on each helper's command line (session, probe and API proxy worker, sampled from /proc
// while they run) and the browser bridge's token. Afterwards it reads every file under the run's
// home (data, configuration, runtime and temporary folders) and the application's captured
// standard output and error. A secret may only stand in a private file (mode 0600) whose folders
// up from the application's data folder are all 0700; every file the application keeps there
// must be private in that way. The bridge token may appear once on standard output, in the start
// address the user opens. Exits 77 (skipped) when a piece is missing.
//
// usage: node app_secrets_e2e.mjs APP REPO_ROOT
import { closeSync, existsSync, lstatSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { coreAction, enterOwnNetworkNamespace, fail, invoke, requirePieces, runCheck, signIn, waitUntil } from "../../web/tests/app/app_harness.mjs";

// The panel is also reached at this non-loopback address of a network namespace of the check's
// own, so its policy's proxy node carries the panel requests (loopback origins always go direct).
const ADDRESS = "192.0.2.1";
enterOwnNetworkNamespace(ADDRESS);
const [app, repoRoot] = process.argv.slice(2);
const pieces = requirePieces(app, repoRoot, { helper: true });
const PASSWORD = "app-secrets-demo-password-7f3a";
const HELPER_MODES = new Set(["--user", "--probe", "--api"]);

// `app --browser` with every stream captured to a file, in its own home whose runtime and
// temporary folders are inside it too.
async function startApp(harness, panelInfo) {
  const root = path.join(harness.home, "client");
  const bin = path.join(root, "bin");
  for (const dir of [bin, path.join(root, "runtime"), path.join(root, "tmp")]) mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const logs = { out: path.join(harness.home, "app.stdout"), err: path.join(harness.home, "app.stderr") };
  const out = openSync(logs.out, "w");
  const err = openSync(logs.err, "w");
  const child = harness.spawn(pieces.app, ["--browser"], {
    env: {
      ...process.env,
      PATH: bin + ":" + (process.env.PATH ?? "/usr/bin:/bin"),
      HOME: root,
      XDG_DATA_HOME: path.join(root, "data"),
      XDG_CONFIG_HOME: path.join(root, "config"),
      XDG_CACHE_HOME: path.join(root, "cache"),
      XDG_RUNTIME_DIR: path.join(root, "runtime"),
      TMPDIR: path.join(root, "tmp"),
      ORVALO_EXTRA_CA_FILE: panelInfo.ca_file,
    },
    stdio: ["ignore", out, err],
  });
  closeSync(out);
  closeSync(err);
  const url = await waitUntil(() => readFileSync(logs.out, "utf8").match(/http:\/\/127\.0\.0\.1:\d+\/\?token=([0-9a-f]+)/), "the start address", 20000);
  return { child, url: url[0], bridgeToken: url[1], root, logs, dataDir: path.join(root, "data", "com.orvalo.apps") };
}

// The tokens of the application's helpers (on their command lines, or in the API worker's
// environment), sampled every 50 ms.
function sampleHelperTokens(appPid) {
  const tokens = new Map();
  const look = () => {
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync("/proc/" + entry + "/stat", "utf8");
        const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
        if (ppid !== appPid) continue;
        const argv = readFileSync("/proc/" + entry + "/cmdline", "utf8").split("\0");
        if (!argv[0]?.endsWith("orvalo-core-helper") || !HELPER_MODES.has(argv[4])) continue;
        if (argv[3] === "-") {
          // The token is in the helper's environment, which only its own user can read.
          const variable = readFileSync("/proc/" + entry + "/environ", "utf8")
            .split("\0")
            .find((line) => line.startsWith("ORVALO_HELPER_TOKEN="));
          if (variable) tokens.set(variable.slice("ORVALO_HELPER_TOKEN=".length), argv[4]);
        } else {
          if (argv[4] === "--api") fail("the API worker's token (its proxy password) is on its command line");
          tokens.set(argv[3], argv[4]);
        }
      } catch {
        // The process ended while it was read.
      }
    }
  };
  const timer = setInterval(look, 50);
  return { tokens, stop: () => clearInterval(timer), look };
}

function walk(dir, files = []) {
  for (const name of readdirSync(dir)) {
    const file = path.join(dir, name);
    const info = lstatSync(file);
    if (info.isDirectory()) walk(file, files);
    else if (info.isFile()) files.push(file);
  }
  return files;
}

// Whether `file` is private: 0600, and every folder from the application's data folder down to
// it 0700.
function privateFile(file, dataDir) {
  if (!file.startsWith(dataDir + path.sep)) return false;
  if ((lstatSync(file).mode & 0o777) !== 0o600) return false;
  for (let dir = path.dirname(file); dir.length >= dataDir.length; dir = path.dirname(dir)) {
    if ((lstatSync(dir).mode & 0o777) !== 0o700) return false;
  }
  return true;
}

// The values after `password:` (and similar keys) in a YAML text.
function yamlSecrets(text) {
  const found = [];
  for (const m of text.matchAll(/(?:^|[\s{,])(?:password|uuid|private-key|psk|auth-str|token)\s*:\s*["']?([^"'\s,}]+)/gm)) found.push(m[1]);
  return found;
}

await runCheck(pieces, "app-secrets", async (harness) => {
  const info = await harness.panel("panel", ["--board", "xboard", "--extra-ip", ADDRESS], PASSWORD);
  const client = await startApp(harness, info);
  const sampler = sampleHelperTokens(client.child.pid);
  const secrets = [{ what: "demo account password", value: PASSWORD }];
  // Every secret known so far, the helpers' tokens and the bridge token included.
  const known = () =>
    [...secrets, ...[...sampler.tokens].map(([value, mode]) => ({ what: "helper " + mode + " token", value })), { what: "browser bridge token", value: client.bridgeToken }].filter(
      (s) => s.value.length >= 8,
    );
  // Searches every file of the run's home and both logs; fails on a secret outside the private
  // files or a file of the application that is not private.
  const check = (when) => {
    const checked = known();
    const leaks = [];
    const files = walk(client.root);
    for (const file of files) {
      const text = readFileSync(file).toString("latin1");
      for (const secret of checked) {
        if (text.includes(secret.value) && !privateFile(file, client.dataDir)) leaks.push(secret.what + " in " + path.relative(harness.home, file));
      }
    }
    const open = [];
    for (const file of walk(client.dataDir)) if (!privateFile(file, client.dataDir)) open.push(path.relative(harness.home, file) + " " + (lstatSync(file).mode & 0o777).toString(8));
    const stdout = readFileSync(client.logs.out, "utf8");
    const stderr = readFileSync(client.logs.err, "utf8");
    for (const secret of checked) {
      const allowed = secret.what === "browser bridge token" ? 1 : 0;
      if (stdout.split(secret.value).length - 1 > allowed) leaks.push(secret.what + " on standard output");
      if (stderr.includes(secret.value)) leaks.push(secret.what + " on standard error");
    }
    console.log(when + ": " + checked.length + " secrets in " + files.length + " files (" + files.map((f) => path.relative(client.root, f)).join(", ") + ") and both logs (" + stdout.length + " + " + stderr.length + " bytes)");
    if (open.length) fail(when + ": files of the application that are not private: " + open.join("; "));
    if (leaks.length) fail(when + ": secrets outside the private files: " + [...new Set(leaks)].join("; "));
  };

  const middlewareUrl = info.origin.replace("https://127.0.0.1:", "https://" + ADDRESS + ":");
  const page = await harness.window(client.url, { middlewareUrl }, { height: 800 });
  const prepared = [];
  page.on("request", (request) => {
    const body = request.postData() ?? "";
    if (request.url().includes("/__orvalo/invoke") && body.includes('"prepare"')) {
      const url = JSON.parse(body).args?.args?.url;
      if (typeof url === "string") prepared.push(url);
    }
  });
  await page.goto(new URL("/dashboard/settings/", client.url).href);
  await page.getByTestId("api-proxy-switch").waitFor({ timeout: 20000 }).catch(() => undefined);
  await page.goto(client.url);
  await page.getByTestId("welcome-title").waitFor({ timeout: 15000 });
  await signIn(page, "demo@orvalo.test", PASSWORD);
  for (const key of ["auth_data", "token"]) {
    const value = await page.evaluate((k) => localStorage.getItem(k), key);
    if (value) secrets.push({ what: "panel " + key, value });
  }
  console.log("signed in");

  await page.goto(new URL("/dashboard/settings/", client.url).href);
  await page.getByTestId("api-proxy-switch").waitFor({ timeout: 20000 });
  await page.getByTestId("api-proxy-badge").filter({ hasText: /^(Off|Ready|Running)$/ }).waitFor({ timeout: 20000 });
  if ((await page.getByTestId("api-proxy-badge").textContent()) === "Off") await page.getByTestId("api-proxy-switch").click();
  await page.getByTestId("api-proxy-badge").filter({ hasText: /^(Ready|Running)$/ }).waitFor({ timeout: 20000 });
  await page.goto(new URL("/dashboard/plan/", client.url).href);
  await page.getByTestId("plan-card").first().waitFor({ timeout: 30000 });
  const transport = await invoke(page, "api_transport", { op: "status", args: null });
  if (!transport.active) fail("the API proxy worker is not running: " + JSON.stringify(transport));
  console.log("panel requests through the API proxy worker");

  await page.goto(new URL("/dashboard/", client.url).href);
  await page.getByTestId("recent-nodes").locator("button").first().waitFor({ timeout: 60000 });
  const ready = await coreAction(page, "status");
  const first = ready.profile.nodes[0].name;
  if (ready.selected !== first) {
    await page.getByTestId("recent-nodes").getByText(first).click();
    await page.getByText("Selected node: " + first).waitFor({ timeout: 15000 });
  }
  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="connected"]').waitFor({ timeout: 60000 }).catch(async (error) => {
    console.log("native status: " + JSON.stringify(await coreAction(page, "status")).slice(0, 600));
    throw error;
  });
  console.log("connected");
  await page.goto(new URL("/dashboard/nodes/", client.url).href);
  await page.getByTestId("test-all").click();
  await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=node-latency]")].some((b) => / ms$|^Timeout$/.test(b.textContent ?? "")), null, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector("[data-testid=test-all]")?.getAttribute("aria-label") === "Test all node latencies", null, { timeout: 30000 });
  await page.goto(new URL("/dashboard/", client.url).href);
  await page.getByTestId("connect-button").click();
  await page.locator('[data-testid="connect-button"][data-phase="disconnected"]').waitFor({ timeout: 30000 });
  console.log("latencies tested and disconnected");

  // The node passwords of the subscription, read from the cache the session left.
  const cached = walk(path.join(client.dataDir, "core")).filter((f) => !f.endsWith("settings.json"));
  for (const file of cached) {
    // The cache record holds the runtime configuration as one string field.
    const texts = [];
    const strings = (v) => (typeof v === "string" ? texts.push(v) : v && typeof v === "object" && Object.values(v).forEach(strings));
    strings(JSON.parse(readFileSync(file, "utf8")));
    for (const text of texts) for (const value of yamlSecrets(text)) secrets.push({ what: "node secret", value });
  }
  console.log("node secrets: " + secrets.filter((s) => s.what === "node secret").map((s) => s.value.length + " characters").join(", "));
  if (!secrets.some((s) => s.what === "node secret" && s.value.length >= 8)) fail("no node password found in the subscription cache " + JSON.stringify(cached));
  for (const url of prepared) {
    secrets.push({ what: "subscription address", value: url });
    const token = url.match(/\/s\/([^/?#]+)|[?&]token=([^&#]+)/);
    if (token) secrets.push({ what: "subscription token", value: token[1] ?? token[2] });
  }
  if (prepared.length === 0) fail("no prepare call was seen");
  check("after the session");

  await page.getByRole("button", { name: "My account" }).click();
  await page.getByText("Log out").click();
  await page.waitForURL(/\/login\/$/, { timeout: 15000 });
  await page.context().close();
  sampler.look();
  sampler.stop();
  client.child.kill("SIGTERM");
  await waitUntil(() => client.child.exitCode !== null || client.child.signalCode !== null, "the application to quit", 20000);

  const modes = new Set(sampler.tokens.values());
  for (const mode of ["--user", "--api"]) if (!modes.has(mode)) fail("no " + mode + " helper was seen; seen: " + [...modes].join(", "));
  console.log("secrets collected: " + [...new Set(known().map((s) => s.what))].join(", "));
  check("after quitting");
  console.log("no secret outside the private files; every file of the application is 0600 in 0700 folders");
});
