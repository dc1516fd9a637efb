// Test support: starts the demo panel (tools/demo-panel) and gives a fetch-shaped function that
// reaches it over HTTPS trusting only the panel's own CA, the way the native transport does.
import { mkdtempSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { readSettings } from "../../../tools/demo-panel/src/settings";
import { startDemoPanel, type DemoPanel } from "../../../tools/demo-panel/src/server";

export type { DemoPanel };

export async function startPanel(args: string[], password: string): Promise<DemoPanel> {
  const stateDir = mkdtempSync(join(tmpdir(), "web-e2e-panel-"));
  const panel = await startDemoPanel(readSettings(["--port", "0", "--state-dir", stateDir, ...args], { ORVALO_DEMO_PASSWORD: password }));
  const close = panel.close;
  panel.close = async () => {
    await close();
    rmSync(stateDir, { recursive: true, force: true });
  };
  return panel;
}

export interface RawAnswer {
  status: number;
  headers: Record<string, string>;
  body: Buffer;
}

export function rawFetch(panel: DemoPanel, path: string, method: string, headers: Record<string, string>, body: Buffer | null): Promise<RawAnswer> {
  const url = new URL(panel.origin + path);
  return new Promise((resolve, reject) => {
    const req = request({ host: url.hostname, port: url.port, path: url.pathname + url.search, method, headers, ca: panel.ca, timeout: 10_000 }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => {
        const flat: Record<string, string> = {};
        for (const [k, v] of Object.entries(res.headers)) if (typeof v === "string") flat[k] = v;
        resolve({ status: res.statusCode ?? 0, headers: flat, body: Buffer.concat(chunks) });
      });
    });
    req.on("error", reject);
    req.on("timeout", () => req.destroy(new Error("timeout")));
    if (body) req.write(body);
    req.end();
  });
}

export function panelFetcher(panel: DemoPanel) {
  return async (url: string, init: RequestInit): Promise<Response> => {
    if (!url.startsWith(panel.origin + "/")) throw new Error("API_PROXY_ORIGIN_INVALID");
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    const body = init.body instanceof Uint8Array ? Buffer.from(init.body) : typeof init.body === "string" ? Buffer.from(init.body) : null;
    const answer = await rawFetch(panel, url.slice(panel.origin.length), init.method ?? "GET", headers, body);
    const noBody = [204, 205, 304].includes(answer.status);
    return new Response(noBody ? null : new Uint8Array(answer.body), { status: answer.status, headers: answer.headers });
  };
}
