// The body cipher shared with the deployment's middleware.
//
// Every table is derived deterministically from the seed, the two derivation labels and the shift
// register's tap positions, so both ends build the same substitution, block permutation and round
// keys. The format: a 4-byte little-endian length, the plaintext, zero padding to whole blocks;
// each block goes through R rounds of (round key, substitution, permutation) and a final
// whitening with round key 0.

export interface CipherParams {
  seed: number;
  rounds: number;
  blockSize: number;
}

export interface CipherConstants {
  labels: readonly [string, string];
  taps: readonly [number, number, number, number];
}

const encoder = new TextEncoder();

// FNV-1a, 32 bits, over the UTF-8 bytes of a text.
export function fnv1a(text: string): number {
  let hash = 0x811c9dc5;
  for (const byte of encoder.encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

// One step of the 32-bit Fibonacci shift register.
export function step(value: number, taps: CipherConstants["taps"]): number {
  let bit = 0;
  for (const tap of taps) bit ^= (value >>> tap) & 1;
  return ((value << 1) | bit) >>> 0;
}

function shuffled(length: number, start: number, taps: CipherConstants["taps"]): Uint16Array {
  const table = new Uint16Array(length);
  for (let i = 0; i < length; i++) table[i] = i;
  let register = start;
  for (let i = length - 1; i >= 1; i--) {
    register = step(register, taps);
    const j = register % (i + 1);
    const swap = table[i]!;
    table[i] = table[j]!;
    table[j] = swap;
  }
  return table;
}

function inverse(table: Uint16Array): Uint16Array {
  const out = new Uint16Array(table.length);
  for (let i = 0; i < table.length; i++) out[table[i]!] = i;
  return out;
}

export class BodyCipher {
  readonly params: CipherParams;
  private readonly sbox: Uint16Array;
  private readonly sboxInverse: Uint16Array;
  private readonly perm: Uint16Array;
  private readonly keys: Uint8Array[];

  constructor(params: CipherParams, constants: CipherConstants) {
    const { rounds, blockSize } = params;
    if (!Number.isInteger(rounds) || rounds < 1 || rounds > 64) throw new Error("Invalid cipher rounds");
    if (!Number.isInteger(blockSize) || blockSize < 8 || blockSize > 65536) {
      throw new Error("Invalid cipher block size");
    }
    const seed = params.seed >>> 0;
    this.params = { seed, rounds, blockSize };
    const [sboxLabel, permLabel] = constants.labels;
    const taps = constants.taps;

    this.sbox = shuffled(256, fnv1a(sboxLabel + String(seed)), taps);
    this.sboxInverse = inverse(this.sbox);
    this.perm = shuffled(blockSize, fnv1a(permLabel + String(fnv1a(permLabel + String(seed)))), taps);

    this.keys = [];
    let k = fnv1a(String(seed));
    for (let r = 0; r < rounds; r++) {
      k = fnv1a(`${k}:${r}:${seed}`);
      const key = new Uint8Array(blockSize);
      let register = k;
      for (let i = 0; i < blockSize; i++) {
        register = step(register, taps);
        key[i] = register & 0xff;
      }
      this.keys.push(key);
    }
  }

  encipher(plain: Uint8Array): Uint8Array {
    const B = this.params.blockSize;
    const total = Math.ceil((plain.length + 4) / B) * B;
    const data = new Uint8Array(total);
    new DataView(data.buffer).setUint32(0, plain.length, true);
    data.set(plain, 4);
    const scratch = new Uint8Array(B);
    for (let offset = 0; offset < total; offset += B) {
      const block = data.subarray(offset, offset + B);
      for (let r = 0; r < this.params.rounds; r++) {
        const key = this.keys[r]!;
        for (let i = 0; i < B; i++) scratch[i] = this.sbox[block[i]! ^ key[i]!]!;
        for (let i = 0; i < B; i++) block[i] = scratch[this.perm[i]!]!;
      }
      const whitening = this.keys[0]!;
      for (let i = 0; i < B; i++) block[i] = block[i]! ^ whitening[i]!;
    }
    return data;
  }

  // A cipher text that is not whole blocks, or whose length field points past its end, is
  // malformed and refused rather than cut to some guess.
  decipher(cipher: Uint8Array): Uint8Array {
    if (cipher.length === 0) return new Uint8Array(0);
    const B = this.params.blockSize;
    if (cipher.length % B !== 0) throw new Error("Enciphered body is not a whole number of blocks");
    const data = new Uint8Array(cipher);
    const scratch = new Uint8Array(B);
    for (let offset = 0; offset < data.length; offset += B) {
      const block = data.subarray(offset, offset + B);
      const whitening = this.keys[0]!;
      for (let i = 0; i < B; i++) block[i] = block[i]! ^ whitening[i]!;
      for (let r = this.params.rounds - 1; r >= 0; r--) {
        for (let i = 0; i < B; i++) scratch[this.perm[i]!] = block[i]!;
        const key = this.keys[r]!;
        for (let i = 0; i < B; i++) block[i] = this.sboxInverse[scratch[i]!]! ^ key[i]!;
      }
    }
    if (data.length < 4) return data;
    const length = new DataView(data.buffer).getUint32(0, true);
    if (length > data.length - 4) throw new Error("Enciphered body length is out of range");
    return data.slice(4, 4 + length);
  }
}
