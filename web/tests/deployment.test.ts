import { afterEach, describe, expect, it } from "vitest";
import { INVALID_DEPLOYMENT_TOKEN, loadDeploymentConfig, seedForToken } from "../lib/api/deployment";
import { BUILD } from "../lib/build-constants";

afterEach(() => {
  delete window.__ORVALO_CONFIG__;
});

const versioned = (pairs: number, tail = "5eed2a17") => "ab1." + "0f".repeat(pairs - 4) + tail;

describe("map token forms", () => {
  it.each([
    ["a".repeat(48), 7],
    [versioned(66), 0x5eed2a17],
    [versioned(75, "ffffffff"), 0xffffffff],
  ])("takes the seed of %s", (token, seed) => {
    expect(seedForToken(token, 7)).toBe(seed);
  });

  it.each([
    versioned(65),
    versioned(76),
    "AB1." + "0f".repeat(70),
    "ab1-" + "0f".repeat(70),
    "ab1." + "0F".repeat(70),
    "a".repeat(47),
    "",
  ])("stops the interface for %j", (token) => {
    expect(() => seedForToken(token, 1)).toThrow(INVALID_DEPLOYMENT_TOKEN);
  });
});

describe("deployment configuration", () => {
  it("uses the build settings, trailing slash removed", () => {
    const config = loadDeploymentConfig();
    expect(config.middlewareUrl).toBe(BUILD.middlewareUrl);
    expect(config.mapToken).toBe(BUILD.mapToken);
    expect(config.crypto).toEqual({ seed: seedForToken(BUILD.mapToken, BUILD.seed), rounds: 8, blockSize: 256 });
  });

  it("lets the page global override field by field, converting numeric strings", () => {
    window.__ORVALO_CONFIG__ = { middlewareUrl: "https://mw.test///", crypto: { rounds: "4", blockSize: "NaN", seed: Infinity } };
    const config = loadDeploymentConfig();
    expect(config.middlewareUrl).toBe("https://mw.test");
    expect(config.crypto.rounds).toBe(4);
    expect(config.crypto.blockSize).toBe(256);
    expect(config.crypto.seed).toBe(seedForToken(BUILD.mapToken, BUILD.seed));
    expect(config.mapToken).toBe(BUILD.mapToken);
  });

  it("refuses a malformed overriding token", () => {
    window.__ORVALO_CONFIG__ = { mapToken: "xx1.zz" };
    expect(() => loadDeploymentConfig()).toThrow(INVALID_DEPLOYMENT_TOKEN);
  });
});
