// A small HTTPS client for the tests: trusts only the panel's own CA, signs and enciphers panel
// requests the way the interface does, and deciphers sealed answers.
import { createHash, randomUUID } from "node:crypto";
import { request as httpsRequest } from "node:https";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { open, seal, type CipherSettings } from "../src/cipher.js";
import { readSettings, type Settings } from "../src/settings.js";
import { signatureOf } from "../src/signing.js";
import { startDemoPanel, type DemoPanel } from "../src/server.js";

export const PASSWORD = "correct horse battery";

export async function startPanel(args: string[] = [], env: Record<string, string> = {}): Promise<DemoPanel> {
  const stateDir = mkdtempSync(join(tmpdir(), "demo-panel-"));
  const settings: Settings = readSettings(["--port", "0", "--state-dir", stateDir, ...args], { ORVALO_DEMO_PASSWORD: PASSWORD, ...env });
  const panel = await startDemoPanel(settings);
  const close = panel.close;
  panel.close = async () => {
    await close();
    rmSync(stateDir, { recursive: true, force: true });
  };
  return panel;
}

export interface Reply {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

export function send(panel: DemoPanel, method: string, path: string, headers: Record<string, string> = {}, body?: Buffer | string): Promise<Reply> {
  const url = new URL(panel.origin + path);
  return new Promise((resolve, reject) => {
    const req = httpsRequest(
      { host: url.hostname, port: url.port, path: url.pathname + url.search, method, headers, ca: panel.ca, timeout: 10_000 },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }));
      },
    );
    req.on("error", reject);
    req.on("timeout", () => req.destroy(new Error("timeout")));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export function cipherOf(panel: DemoPanel): CipherSettings {
  const s = panel.settings;
  return { seed: s.seed, rounds: 8, blockSize: 256, sboxLabel: s.sboxLabel, permLabel: s.permLabel, taps: s.taps };
}

export function readSealed(panel: DemoPanel, reply: Reply): any {
  const text = String(reply.headers["content-type"]).includes("octet-stream") ? open(reply.body, cipherOf(panel)).toString("utf8") : reply.body.toString("utf8");
  return JSON.parse(text);
}

export interface SignedOptions {
  body?: string;
  headers?: Record<string, string>;
  nonce?: string;
  timestamp?: string;
  token?: string;
}

export async function signed(panel: DemoPanel, method: string, path: string, options: SignedOptions = {}): Promise<Reply> {
  const body = options.body ?? "";
  const nonce = options.nonce ?? randomUUID();
  const timestamp = options.timestamp ?? new Date().toISOString();
  const bodyHash = createHash("sha256").update(body).digest("hex");
  const signature = signatureOf(options.token ?? panel.settings.mapToken, ["v2", method, path, timestamp, nonce, bodyHash]).toString("base64");
  const headers: Record<string, string> = {
    ...options.headers,
    "X-Signature": signature,
    "X-Signature-Version": "2",
    "X-Nonce": nonce,
    "X-Timestamp": timestamp,
    "X-Body-Hash": bodyHash,
    "X-Encrypted": "yes",
  };
  return send(panel, method, path, headers, body === "" ? undefined : seal(Buffer.from(body), cipherOf(panel)));
}

export function mappedPath(panel: DemoPanel, panelPath: string): string {
  const entry = Object.entries(panel.middleware.routes).find(([, p]) => p === panelPath);
  if (!entry) throw new Error("no mapping for " + panelPath);
  return entry[0];
}
