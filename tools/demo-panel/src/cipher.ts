// The middleware's side of the body cipher. Written on its own (Buffers, precomputed tables per
// parameter set) so that the client's implementation is checked against a second one rather than
// against itself.
//
// Block format: u32 little-endian plaintext length, plaintext, zero padding to the block size.
// Per block: R rounds of key addition, byte substitution and byte permutation, then a final key
// addition with the first round key.

export interface CipherSettings {
  seed: number;
  rounds: number;
  blockSize: number;
  sboxLabel: string;
  permLabel: string;
  taps: readonly number[];
}

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

export function fnv32a(text: string): number {
  const bytes = Buffer.from(text, "utf8");
  let h = FNV_OFFSET;
  for (let i = 0; i < bytes.length; i++) {
    h = Math.imul(h ^ bytes[i]!, FNV_PRIME) >>> 0;
  }
  return h;
}

function lfsr(state: number, taps: readonly number[]): number {
  const feedback = taps.reduce((bit, tap) => bit ^ ((state >>> tap) & 1), 0);
  return (((state << 1) >>> 0) | feedback) >>> 0;
}

function fisherYates(size: number, seedState: number, taps: readonly number[]): number[] {
  const table = Array.from({ length: size }, (_, i) => i);
  let state = seedState;
  for (let i = size - 1; i > 0; i--) {
    state = lfsr(state, taps);
    const j = state % (i + 1);
    [table[i], table[j]] = [table[j]!, table[i]!];
  }
  return table;
}

interface Tables {
  sub: Buffer;
  unsub: Buffer;
  perm: number[];
  keys: Buffer[];
}

const cache = new Map<string, Tables>();

function tablesFor(s: CipherSettings): Tables {
  const id = [s.seed, s.rounds, s.blockSize, s.sboxLabel, s.permLabel, s.taps.join(".")].join("|");
  const hit = cache.get(id);
  if (hit) return hit;
  const seedText = String(s.seed >>> 0);
  const sub = Buffer.from(fisherYates(256, fnv32a(s.sboxLabel + seedText), s.taps));
  const unsub = Buffer.alloc(256);
  sub.forEach((value, index) => (unsub[value] = index));
  const perm = fisherYates(s.blockSize, fnv32a(s.permLabel + String(fnv32a(s.permLabel + seedText))), s.taps);
  const keys: Buffer[] = [];
  let k = fnv32a(seedText);
  for (let r = 0; r < s.rounds; r++) {
    k = fnv32a(k + ":" + r + ":" + seedText);
    const key = Buffer.alloc(s.blockSize);
    let state = k;
    for (let i = 0; i < s.blockSize; i++) {
      state = lfsr(state, s.taps);
      key[i] = state & 255;
    }
    keys.push(key);
  }
  const tables = { sub, unsub, perm, keys };
  cache.set(id, tables);
  return tables;
}

export function seal(plain: Buffer, s: CipherSettings): Buffer {
  const t = tablesFor(s);
  const B = s.blockSize;
  const framed = Buffer.alloc(Math.ceil((plain.length + 4) / B) * B);
  framed.writeUInt32LE(plain.length, 0);
  plain.copy(framed, 4);
  for (let at = 0; at < framed.length; at += B) {
    let block = framed.subarray(at, at + B);
    for (let r = 0; r < s.rounds; r++) {
      const mixed = Buffer.alloc(B);
      for (let i = 0; i < B; i++) mixed[i] = t.sub[block[i]! ^ t.keys[r]![i]!]!;
      const moved = Buffer.alloc(B);
      for (let i = 0; i < B; i++) moved[i] = mixed[t.perm[i]!]!;
      block.set(moved);
      block = framed.subarray(at, at + B);
    }
    for (let i = 0; i < B; i++) block[i] = block[i]! ^ t.keys[0]![i]!;
  }
  return framed;
}

export function open(sealed: Buffer, s: CipherSettings): Buffer {
  if (sealed.length === 0) return Buffer.alloc(0);
  const B = s.blockSize;
  if (sealed.length % B !== 0) throw new Error("sealed body is not whole blocks");
  const t = tablesFor(s);
  const out = Buffer.from(sealed);
  for (let at = 0; at < out.length; at += B) {
    const block = out.subarray(at, at + B);
    for (let i = 0; i < B; i++) block[i] = block[i]! ^ t.keys[0]![i]!;
    for (let r = s.rounds - 1; r >= 0; r--) {
      const unmoved = Buffer.alloc(B);
      for (let i = 0; i < B; i++) unmoved[t.perm[i]!] = block[i]!;
      for (let i = 0; i < B; i++) block[i] = t.unsub[unmoved[i]!]! ^ t.keys[r]![i]!;
    }
  }
  const length = out.readUInt32LE(0);
  if (length > out.length - 4) throw new Error("sealed body length out of range");
  return out.subarray(4, 4 + length);
}
