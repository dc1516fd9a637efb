// The deployment configuration of the panel client: middleware origin, map token and cipher
// parameters. Built-in values come from the build settings; a page global `__ORVALO_CONFIG__`
// (used by development pages and tests, never set by the native shell) overrides them field by
// field.
import { BUILD } from "../build-constants";
import type { CipherConstants, CipherParams } from "./cipher";

export const INVALID_DEPLOYMENT_TOKEN = "INVALID_DEPLOYMENT_TOKEN";

export interface DeploymentConfig {
  middlewareUrl: string;
  mapToken: string;
  crypto: CipherParams;
}

declare global {
  interface Window {
    __ORVALO_CONFIG__?: {
      middlewareUrl?: unknown;
      mapToken?: unknown;
      crypto?: { seed?: unknown; rounds?: unknown; blockSize?: unknown };
    };
  }
}

const PLAIN_TOKEN = /^[0-9a-f]{48}$/;
const VERSIONED_TOKEN = /^[a-z]{2}[0-9]\.(?:[0-9a-f]{2}){66,75}$/;

// The seed a map token carries: a versioned token ends with it, a plain token uses the built-in
// seed. Anything that is neither form stops the interface.
export function seedForToken(mapToken: string, builtInSeed: number): number {
  if (PLAIN_TOKEN.test(mapToken)) return builtInSeed >>> 0;
  if (VERSIONED_TOKEN.test(mapToken)) return parseInt(mapToken.slice(-8), 16) >>> 0;
  throw new Error(INVALID_DEPLOYMENT_TOKEN);
}

function numberOr(value: unknown, fallback: number): number {
  const n = typeof value === "string" ? Number(value.trim()) : typeof value === "number" ? value : NaN;
  return Number.isFinite(n) ? n : fallback;
}

export const CIPHER_CONSTANTS: CipherConstants = { labels: BUILD.labels, taps: BUILD.taps };

export function loadDeploymentConfig(): DeploymentConfig {
  const override = typeof window !== "undefined" ? window.__ORVALO_CONFIG__ : undefined;
  const mapToken = typeof override?.mapToken === "string" ? override.mapToken : BUILD.mapToken;
  const middleware =
    typeof override?.middlewareUrl === "string" ? override.middlewareUrl : BUILD.middlewareUrl;
  const builtIn: CipherParams = { seed: seedForToken(mapToken, BUILD.seed), rounds: 8, blockSize: 256 };
  return {
    middlewareUrl: middleware.replace(/\/+$/, ""),
    mapToken,
    crypto: {
      seed: numberOr(override?.crypto?.seed, builtIn.seed) >>> 0,
      rounds: numberOr(override?.crypto?.rounds, builtIn.rounds),
      blockSize: numberOr(override?.crypto?.blockSize, builtIn.blockSize),
    },
  };
}
