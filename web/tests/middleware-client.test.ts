import { beforeEach, describe, expect, it, vi } from "vitest";
import { BodyCipher } from "../lib/api/cipher";
import { CIPHER_CONSTANTS } from "../lib/api/deployment";
import { MiddlewareClient } from "../lib/api/middleware-client";
import { sha256Hex, sign } from "../lib/api/signature";
import { KEYS } from "../lib/storage";
import { resetPage } from "./setup-helpers";

const ORIGIN = "https://mw.test";
const TOKEN = "ab".repeat(24);
const params = { seed: 99, rounds: 8, blockSize: 256 };
const cipher = new BodyCipher(params, CIPHER_CONSTANTS);
const enc = (value: unknown) => cipher.encipher(new TextEncoder().encode(JSON.stringify(value)));
const dec = (bytes: Uint8Array) => JSON.parse(new TextDecoder().decode(cipher.decipher(bytes)));

interface Seen {
  url: string;
  init: RequestInit;
}

function octet(bytes: Uint8Array, status = 200) {
  return new Response(bytes as BodyInit, { status, headers: { "content-type": "application/octet-stream" } });
}

function makeClient(routes: (url: string, init: RequestInit) => Response | Promise<Response>, now = () => Date.parse("2026-01-02T03:04:05.678Z")) {
  const seen: Seen[] = [];
  const client = new MiddlewareClient(
    { middlewareUrl: ORIGIN, mapToken: TOKEN, crypto: params },
    {
      fetcher: async (url, init) => {
        seen.push({ url, init });
        return routes(url, init);
      },
      now,
      buildId: "development",
      randomUUID: () => "11111111-2222-4333-8444-555555555555",
    },
  );
  return { client, seen };
}

const MAP = {
  "/m/login": "/passport/auth/login",
  "/m/orders/{trade}/pay": "/v2/public/orders/{trade}/checkout",
  "/m/t/{a}/x/{b}": "/user/{b}/thing/{a}",
};

function standardRoutes(extra?: (url: string, init: RequestInit) => Response | undefined) {
  return (url: string, init: RequestInit) => {
    const path = url.slice(ORIGIN.length);
    if (path === "/_proxy/config") return octet(enc({ boardType: "Xboard", commerceAvailable: true, theme: { brand_name: "X" } }));
    if (path === "/_proxy/map") return octet(enc(MAP));
    return extra?.(url, init) ?? new Response("{}", { status: 200 });
  };
}

beforeEach(() => {
  resetPage();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("MiddlewareClient.init", () => {
  it("loads the configuration and route map with the map token header and builds the reverse map", async () => {
    const { client, seen } = makeClient(standardRoutes());
    await client.init();
    expect(client.initialized).toBe(true);
    expect(client.boardType).toBe("Xboard");
    expect(client.commerceAvailable).toBe(true);
    expect(client.themeConfig).toEqual({ brand_name: "X" });
    expect(client.reverseMap!["/passport/auth/login"]).toBe("/m/login");
    expect(new Headers(seen[0]!.init.headers).get("x-map-token")).toBe(TOKEN);
    expect(seen.map((s) => s.url)).toEqual([ORIGIN + "/_proxy/config", ORIGIN + "/_proxy/map"]);
  });

  it("shares one attempt between callers and waits out the cool-down only once a map is held", async () => {
    let clock = 0;
    let configCalls = 0;
    let failMap = true;
    const { client } = makeClient((url) => {
      if (url.endsWith("/_proxy/config")) {
        configCalls++;
        return octet(enc({ boardType: "ppanel" }));
      }
      if (url.endsWith("/_proxy/map")) return failMap ? new Response("", { status: 500 }) : octet(enc(MAP));
      return new Response("{}");
    }, () => clock);
    await Promise.all([client.init(), client.init()]);
    expect(configCalls).toBe(1);
    expect(client.initialized).toBe(false);
    // No route map yet: the next call retries at once.
    await client.init();
    expect(configCalls).toBe(2);
    expect(console.warn).toHaveBeenCalledWith("[MiddlewareClient] Init failed:", expect.any(Error));

    // With a map held but not initialised, retries wait 30 s.
    failMap = false;
    client.routeMap = {};
    client.lastInitAttempt = clock;
    clock += 29_999;
    await client.init();
    expect(configCalls).toBe(2);
    clock += 1;
    await client.init();
    expect(configCalls).toBe(3);
    expect(client.initialized).toBe(true);
  });

  it("refuses another deployment's configuration outside development builds", async () => {
    const client = new MiddlewareClient(
      { middlewareUrl: ORIGIN, mapToken: TOKEN, crypto: params },
      {
        buildId: "b-1",
        fetcher: async (url) =>
          url.endsWith("config") ? octet(enc({ buildId: "b-2", protocolVersion: 3 })) : octet(enc(MAP)),
      },
    );
    await client.init();
    expect(client.initialized).toBe(false);
    expect(console.warn).toHaveBeenCalledWith("[MiddlewareClient] Init failed:", new Error("CLIENT_DEPLOYMENT_MISMATCH"));
  });

  it("adopts the deployment's cipher parameters for later bodies", async () => {
    const { client } = makeClient((url) => {
      if (url.endsWith("config")) return octet(enc({ cryptoConfig: { seed: "ff", rounds: 4 } }));
      return octet(new BodyCipher({ seed: 255, rounds: 4, blockSize: 256 }, CIPHER_CONSTANTS).encipher(new TextEncoder().encode("{}")));
    });
    await client.init();
    expect(client.cryptoParams).toEqual({ seed: 255, rounds: 4, blockSize: 256 });
    expect(client.initialized).toBe(true);
  });
});

describe("resolvePath", () => {
  const { client } = makeClient(standardRoutes());
  client.reverseMap = Object.fromEntries(Object.entries(MAP).map(([m, p]) => [p, m]));

  it.each([
    ["/passport/auth/login", "/m/login"],
    ["/passport/auth/login?x=1&y=2", "/m/login?x=1&y=2"],
    ["/v2/public/orders/T123/checkout?z=9", "/m/orders/T123/pay?z=9"],
    ["/user/B/thing/A", "/m/t/A/x/B"],
    ["/v2/public/orders/a/b/checkout", "/v2/public/orders/a/b/checkout"],
    ["/v2/public/orders//checkout", "/v2/public/orders//checkout"],
    ["/user/unknown", "/user/unknown"],
  ])("%s → %s", (input, expected) => {
    expect(client.resolvePath(input)).toBe(expected);
  });

  it("leaves paths unchanged without a reverse map", () => {
    const bare = makeClient(standardRoutes()).client;
    expect(bare.resolvePath("/passport/auth/login?q=1")).toBe("/passport/auth/login?q=1");
  });
});

describe("signed request", () => {
  it("maps, signs and enciphers, and deciphers the answer", async () => {
    const { client, seen } = makeClient(
      standardRoutes((url) => (url.endsWith("/m/login") ? octet(enc({ data: { auth_data: "Bearer z" } })) : undefined)),
    );
    const answer = await client.request("/passport/auth/login", { method: "post", body: "email=a%40b.c", headers: { "Content-Type": "x" } });
    expect(answer).toEqual({ data: { auth_data: "Bearer z" } });
    const sent = seen.at(-1)!;
    expect(sent.url).toBe(ORIGIN + "/m/login");
    const headers = sent.init.headers as Record<string, string>;
    const bodyHash = await sha256Hex("email=a%40b.c");
    expect(headers["X-Body-Hash"]).toBe(bodyHash);
    expect(headers["X-Timestamp"]).toBe("2026-01-02T03:04:05.678Z");
    expect(headers["X-Nonce"]).toBe("11111111-2222-4333-8444-555555555555");
    expect(headers["X-Signature-Version"]).toBe("2");
    expect(headers["X-Encrypted"]).toBe("yes");
    expect(headers["Content-Type"]).toBe("x");
    expect(headers["X-Signature"]).toBe(
      await sign(TOKEN, { method: "POST", path: "/m/login", timestamp: "2026-01-02T03:04:05.678Z", nonce: "11111111-2222-4333-8444-555555555555", bodyHash }),
    );
    expect(new TextDecoder().decode(cipher.decipher(sent.init.body as Uint8Array))).toBe("email=a%40b.c");
  });

  it("sends unmapped paths, still signed and enciphered, when initialisation failed", async () => {
    const { client, seen } = makeClient((url) => (url.includes("_proxy") ? new Response("", { status: 503 }) : new Response('{"ok":1}')));
    expect(await client.request("/user/info", { method: "POST", body: { a: 1 } })).toEqual({ ok: 1 });
    const sent = seen.at(-1)!;
    expect(sent.url).toBe(ORIGIN + "/user/info");
    expect(dec(sent.init.body as Uint8Array)).toEqual({ a: 1 });
    expect((sent.init.headers as Record<string, string>)["X-Signature"]).toMatch(/^[A-Za-z0-9+/]+=*$/);
  });

  it("sends no body and the empty-string hash for an empty body", async () => {
    const { client, seen } = makeClient(standardRoutes());
    await client.request("/user/info");
    const sent = seen.at(-1)!;
    expect(sent.init.body).toBeUndefined();
    expect((sent.init.headers as Record<string, string>)["X-Body-Hash"]).toBe(await sha256Hex(""));
  });

  it.each([
    [octet(enc({ message: "邮箱已存在" }), 400), "HTTP 400: 邮箱已存在"],
    [new Response('{"error":"NEED_CAPTCHA"}', { status: 403 }), "HTTP 403: NEED_CAPTCHA"],
    [new Response("plain failure", { status: 500 }), "HTTP 500: plain failure"],
    [new Response("", { status: 502 }), "HTTP 502: HTTP 502"],
  ])("builds the failure message from the answer (%#)", async (response, message) => {
    const { client } = makeClient(standardRoutes((url) => (url.endsWith("/user/x") ? (response as Response) : undefined)));
    await expect(client.request("/user/x")).rejects.toThrow(message as string);
  });

  it("drops the stored sign-in on a 401 unless the caller defers it", async () => {
    const { client } = makeClient(standardRoutes((url) => (url.endsWith("/user/x") ? new Response("{}", { status: 401 }) : undefined)));
    localStorage.setItem(KEYS.authData, "a");
    localStorage.setItem(KEYS.token, "t");
    localStorage.setItem(KEYS.authEmail, "e");
    await expect(client.request("/user/x", { deferUnauthorized: true })).rejects.toThrow("HTTP 401: HTTP 401");
    expect(localStorage.getItem(KEYS.authData)).toBe("a");
    await expect(client.request("/user/x")).rejects.toThrow("HTTP 401: Unauthorized");
    expect(localStorage.getItem(KEYS.authData)).toBeNull();
    expect(localStorage.getItem(KEYS.token)).toBeNull();
    expect(localStorage.getItem(KEYS.authEmail)).toBeNull();
  });

  it("returns text when a deciphered body is not JSON, and {} for an empty body", async () => {
    const { client } = makeClient(
      standardRoutes((url) => {
        if (url.endsWith("/t")) return octet(cipher.encipher(new TextEncoder().encode("not json")));
        if (url.endsWith("/e")) return new Response(null, { status: 200 });
        return undefined;
      }),
    );
    expect(await client.request("/t")).toBe("not json");
    expect(console.warn).toHaveBeenCalledWith("[MiddlewareClient] Failed to parse decrypted JSON");
    expect(await client.request("/e")).toEqual({});
  });
});
