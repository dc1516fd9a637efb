import { describe, expect, it } from "vitest";
import { sha256Hex, sign, signatureText } from "../lib/api/signature";

const EMPTY_HASH = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

describe("request signature", () => {
  it("joins v2, method, mapped path with query, timestamp, nonce and body hash by line feeds", () => {
    expect(signatureText({ method: "POST", path: "/m/abc?x=1", timestamp: "T", nonce: "N", bodyHash: "H" })).toBe(
      "v2\nPOST\n/m/abc?x=1\nT\nN\nH",
    );
  });

  it("hashes bodies with lower-case SHA-256", async () => {
    expect(await sha256Hex("")).toBe(EMPTY_HASH);
    expect(await sha256Hex('{"a":1}')).toBe("015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
  });

  // Expected values computed with `openssl dgst -sha256 -hmac`.
  it.each([
    {
      token: "dm1.token",
      input: { method: "POST", path: "/m/abc?x=1", timestamp: "2026-01-02T03:04:05.678Z", nonce: "00000000-0000-4000-8000-000000000000", bodyHash: EMPTY_HASH },
      expected: "5Qh9Q7L4Gz9EHOK6hKLsVwExPRpt/ntOUh/LcwaT8R8=",
    },
    {
      token: "",
      input: { method: "GET", path: "/guest/comm/config", timestamp: "2026-01-02T03:04:05.678Z", nonce: "n", bodyHash: EMPTY_HASH },
      expected: "y1PSdVUnppUohNRGlDsK5feXI3uOOFFRXFR9c1CkW2g=",
    },
  ])("signs with HMAC-SHA256 keyed by the map token ($token)", async ({ token, input, expected }) => {
    expect(await sign(token, input)).toBe(expected);
  });
});
