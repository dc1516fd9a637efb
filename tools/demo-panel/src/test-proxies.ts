// The proxy nodes the demo subscription points at: a SOCKS5 server (microsocks) and a
// Shadowsocks server (ss-server), both from Debian, on loopback ports chosen at start. A missing
// program leaves its node in the subscription pointing at a closed port.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createServer } from "node:net";
import { rm, writeFile } from "node:fs/promises";
import { join } from "node:path";

export interface TestProxies {
  socksPort: number;
  ssPort: number;
  ssPassword: string;
  ssCipher: string;
  stop(): void;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => resolve(typeof address === "object" && address ? address.port : 0));
    });
  });
}

function start(program: string, args: string[]): ChildProcess | null {
  try {
    const child = spawn(program, args, { stdio: "ignore" });
    child.on("error", () => {});
    return child;
  } catch {
    return null;
  }
}

// The Shadowsocks password goes into a private configuration file rather than onto the command
// line, where every local user could read it.
async function ssConfig(stateDir: string, port: number, password: string, method: string): Promise<string> {
  const file = join(stateDir, "ss-server.json");
  await rm(file, { force: true });
  await writeFile(file, JSON.stringify({ server: "127.0.0.1", server_port: port, password, method, mode: "tcp_and_udp" }), { mode: 0o600, flag: "wx" });
  return file;
}

export async function startTestProxies(enabled: boolean, stateDir: string): Promise<TestProxies> {
  const socksPort = await freePort();
  const ssPort = await freePort();
  const ssPassword = randomBytes(12).toString("hex");
  const ssCipher = "chacha20-ietf-poly1305";
  const children = enabled
    ? [
        start("microsocks", ["-i", "127.0.0.1", "-p", String(socksPort)]),
        start("ss-server", ["-c", await ssConfig(stateDir, ssPort, ssPassword, ssCipher)]),
      ]
    : [];
  return {
    socksPort,
    ssPort,
    ssPassword,
    ssCipher,
    stop: () => children.forEach((child) => child?.kill("SIGTERM")),
  };
}

export function subscriptionYaml(proxies: TestProxies): string {
  return [
    "mixed-port: 7890",
    "allow-lan: false",
    "mode: rule",
    "log-level: info",
    "proxies:",
    '  - name: "🇯🇵 Demo Tokyo SOCKS5"',
    "    type: socks5",
    "    server: 127.0.0.1",
    `    port: ${proxies.socksPort}`,
    "    udp: false",
    '  - name: "🇸🇬 Demo Singapore Shadowsocks"',
    "    type: ss",
    "    server: 127.0.0.1",
    `    port: ${proxies.ssPort}`,
    `    cipher: ${proxies.ssCipher}`,
    `    password: "${proxies.ssPassword}"`,
    "    udp: true",
    "proxy-groups:",
    "  - name: Proxy",
    "    type: select",
    "    proxies:",
    '      - "🇯🇵 Demo Tokyo SOCKS5"',
    '      - "🇸🇬 Demo Singapore Shadowsocks"',
    "      - DIRECT",
    "  - name: Auto",
    "    type: url-test",
    "    url: http://127.0.0.1:9/generate_204",
    "    interval: 300",
    "    proxies:",
    '      - "🇯🇵 Demo Tokyo SOCKS5"',
    '      - "🇸🇬 Demo Singapore Shadowsocks"',
    "rules:",
    "  - IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
    "  - MATCH,Proxy",
    "",
  ].join("\n");
}
