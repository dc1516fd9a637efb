import { describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { fnv32a, open, seal } from "../src/cipher.js";

const base = { sboxLabel: "orvalo-sbox-v1", permLabel: "orvalo-perm-v1", taps: [31, 21, 1, 0] };

describe("middleware cipher", () => {
  it("matches the shared reference vectors", () => {
    expect(fnv32a("foobar")).toBe(0xbf9cf968);
    const out = seal(Buffer.from('{"hello":"world"}'), { ...base, seed: 0x5eed2a17, rounds: 8, blockSize: 256 });
    expect(createHash("sha256").update(out).digest("hex")).toBe("9b08c24e3b07820d140cad3d26b63ff899d175c74f540e55acb3c28d7007e342");
    const small = seal(Buffer.from("x".repeat(28)), { ...base, seed: 1234567, rounds: 3, blockSize: 32 });
    expect(createHash("sha256").update(small).digest("hex")).toBe("e4932825b1c86f1e19ca19cfc6a3b22d3debd54bf7c60eac1b283620bb1beabc");
  });

  it("round-trips lengths on both sides of block boundaries", () => {
    const settings = { ...base, seed: 9, rounds: 8, blockSize: 16 };
    for (let n = 0; n < 50; n++) {
      const plain = Buffer.alloc(n, n);
      expect(open(seal(plain, settings), settings).equals(plain)).toBe(true);
    }
  });

  it("refuses cipher texts that are not whole blocks", () => {
    expect(() => open(Buffer.alloc(17), { ...base, seed: 1, rounds: 8, blockSize: 16 })).toThrow();
  });
});
