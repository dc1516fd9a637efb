// Deployment settings of a build.
//
// The web interface talks to exactly one deployment: the service's middleware origin, its map
// token, and the parameters of the body cipher that the middleware shares. They are fixed when the
// pages are built, read from the environment of `npm run build` (and of `npm run dev`/`npm test`):
//
//   ORVALO_MIDDLEWARE_URL   HTTPS origin of the middleware, no path (default: the local demo panel)
//   ORVALO_MAP_TOKEN        the deployment map token: 48 lower-case hex digits, or a versioned
//                           token "xx9." + 66..75 pairs of hex digits whose last 8 digits are the seed
//   ORVALO_CIPHER_SEED      32-bit cipher seed, used only with a plain (48-digit) map token
//   ORVALO_CIPHER_LABELS    the two derivation labels (substitution, permutation), comma separated
//   ORVALO_CIPHER_TAPS      the four tap bit positions of the shift register, comma separated
//   ORVALO_BUILD_ID         build identifier checked against the deployment ("development" accepts any)
//
// The defaults are those of tools/demo-panel, so a plain build runs against the demo panel. They are
// public deployment constants (the map token ships inside every copy of the pages), not secrets.

export interface BuildSettings {
  middlewareUrl: string;
  mapToken: string;
  seed: number;
  labels: [string, string];
  taps: [number, number, number, number];
  buildId: string;
}

const DEMO: BuildSettings = {
  middlewareUrl: "https://127.0.0.1:47443",
  mapToken:
    "dm1.7ac4e3ab2b3f9e8f0d7c61a0e4b5d2c9f1a8e7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f05eed2a17",
  seed: 0x5eed2a17,
  labels: ["orvalo-sbox-v1", "orvalo-perm-v1"],
  taps: [31, 21, 1, 0],
  buildId: "development",
};

function listOf(text: string | undefined): string[] | null {
  if (text === undefined || text.trim() === "") return null;
  return text.split(",").map((part) => part.trim());
}

export function readBuildSettings(env: Record<string, string | undefined>): BuildSettings {
  const labels = listOf(env.ORVALO_CIPHER_LABELS);
  const taps = listOf(env.ORVALO_CIPHER_TAPS)?.map(Number);
  if (labels && labels.length !== 2) throw new Error("ORVALO_CIPHER_LABELS needs two labels");
  if (taps && (taps.length !== 4 || taps.some((t) => !Number.isInteger(t) || t < 0 || t > 31))) {
    throw new Error("ORVALO_CIPHER_TAPS needs four bit positions from 0 to 31");
  }
  const seedText = env.ORVALO_CIPHER_SEED?.trim();
  const seed = seedText ? Number(seedText) : DEMO.seed;
  if (!Number.isInteger(seed) || seed < 0 || seed > 0xffffffff) {
    throw new Error("ORVALO_CIPHER_SEED must be a 32-bit unsigned number");
  }
  return {
    middlewareUrl: (env.ORVALO_MIDDLEWARE_URL?.trim() || DEMO.middlewareUrl).replace(/\/+$/, ""),
    mapToken: env.ORVALO_MAP_TOKEN?.trim() || DEMO.mapToken,
    seed,
    labels: labels ? [labels[0]!, labels[1]!] : DEMO.labels,
    taps: taps ? [taps[0]!, taps[1]!, taps[2]!, taps[3]!] : DEMO.taps,
    buildId: env.ORVALO_BUILD_ID?.trim() || DEMO.buildId,
  };
}
