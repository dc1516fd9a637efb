import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { BodyCipher, fnv1a, step } from "../lib/api/cipher";

const constants = { labels: ["orvalo-sbox-v1", "orvalo-perm-v1"] as const, taps: [31, 21, 1, 0] as const };
const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");

describe("cipher primitives", () => {
  it("hashes with 32-bit FNV-1a over UTF-8", () => {
    expect(fnv1a("")).toBe(0x811c9dc5);
    expect(fnv1a("a")).toBe(0xe40c292c);
    expect(fnv1a("foobar")).toBe(0xbf9cf968);
  });

  it("steps the shift register with the tap bits as the new low bit", () => {
    expect(step(0x80000001, constants.taps)).toBe(0x2);
    expect(step(0x12345678, constants.taps)).toBe(0x2468acf1);
  });
});

// Produced by a separate reference implementation of the same derivation.
const VECTORS = [
  { seed: 0x5eed2a17, rounds: 8, blockSize: 256, text: '{"hello":"world"}', length: 256,
    sha: "9b08c24e3b07820d140cad3d26b63ff899d175c74f540e55acb3c28d7007e342", head: "4c11ab46b1442ab22ec4c89a8f3268f9" },
  { seed: 1, rounds: 8, blockSize: 16, text: "", length: 16,
    sha: "a059a881b3f9400c08ad6ca6abcaae91d92c7644b5b4dad2e6d4c4a334c92b88", head: "93e93a9d8f3387ccd3a08404d4a5e5a7" },
  { seed: 1234567, rounds: 3, blockSize: 32, text: "x".repeat(28), length: 32,
    sha: "e4932825b1c86f1e19ca19cfc6a3b22d3debd54bf7c60eac1b283620bb1beabc", head: "bd60d68c9d6a885923a9e1b591c5f488" },
  { seed: 0xffffffff, rounds: 8, blockSize: 256, text: "Ω≈ç√", length: 256,
    sha: "70f92d8962dec77ad1063a79f8a8778518ac5c28d0ed97c2fa70298aba72102d", head: "38f2283ef94c82e88b2a9f34c5b37862" },
];

describe("BodyCipher", () => {
  it.each(VECTORS)("matches the known vector for seed $seed, B=$blockSize", (v) => {
    const cipher = new BodyCipher({ seed: v.seed, rounds: v.rounds, blockSize: v.blockSize }, constants);
    const out = cipher.encipher(new TextEncoder().encode(v.text));
    expect(out.length).toBe(v.length);
    expect(hex(out.subarray(0, 16))).toBe(v.head);
    expect(sha(out)).toBe(v.sha);
    expect(new TextDecoder().decode(cipher.decipher(out))).toBe(v.text);
  });

  it("round-trips every length around block boundaries, including length + 4 = k·B", () => {
    const cipher = new BodyCipher({ seed: 42, rounds: 8, blockSize: 16 }, constants);
    for (let length = 0; length <= 70; length++) {
      const plain = Uint8Array.from({ length }, (_, i) => (i * 37 + length) & 0xff);
      const sealed = cipher.encipher(plain);
      expect(sealed.length % 16).toBe(0);
      if ((length + 4) % 16 === 0) expect(sealed.length).toBe(length + 4);
      expect(Array.from(cipher.decipher(sealed))).toEqual(Array.from(plain));
    }
  });

  it("gives different cipher texts for different seeds", () => {
    const plain = new TextEncoder().encode("same text");
    const a = new BodyCipher({ seed: 1, rounds: 8, blockSize: 256 }, constants).encipher(plain);
    const b = new BodyCipher({ seed: 2, rounds: 8, blockSize: 256 }, constants).encipher(plain);
    expect(hex(a)).not.toBe(hex(b));
  });

  it("returns empty for empty input and refuses malformed cipher texts", () => {
    const cipher = new BodyCipher({ seed: 7, rounds: 8, blockSize: 16 }, constants);
    expect(cipher.decipher(new Uint8Array(0)).length).toBe(0);
    expect(() => cipher.decipher(new Uint8Array(15))).toThrow();
    // A block whose length field claims more than it holds.
    const lying = cipher.encipher(new Uint8Array(4));
    const forged = new BodyCipher({ seed: 8, rounds: 8, blockSize: 16 }, constants);
    expect(() => forged.decipher(lying)).toThrow();
  });
});
