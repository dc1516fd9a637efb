// Checking the signed requests of the panel client: HMAC-SHA256 over the signature text with the
// map token, a timestamp within five minutes, a body hash that matches the deciphered body, and a
// nonce that has not been seen within the replay window.
import { createHash, createHmac, timingSafeEqual } from "node:crypto";

export const CLOCK_SKEW_MS = 5 * 60 * 1000;
const NONCE_LIMIT = 100_000;

export type SignatureFailure = "SIGNATURE_MISSING" | "SIGNATURE_INVALID" | "TIMESTAMP_INVALID" | "NONCE_REPLAYED" | "BODY_HASH_MISMATCH";

export interface SignedParts {
  method: string;
  pathWithQuery: string;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

const header = (headers: SignedParts["headers"], name: string): string | undefined => {
  const value = headers[name];
  return Array.isArray(value) ? value[0] : value;
};

export function signatureOf(mapToken: string, lines: string[]): Buffer {
  const key = mapToken === "" ? Buffer.alloc(64) : Buffer.from(mapToken, "utf8");
  return createHmac("sha256", key).update(lines.join("\n"), "utf8").digest();
}

export class RequestVerifier {
  private readonly seen = new Map<string, number>();

  constructor(
    private readonly mapToken: string,
    private readonly now: () => number = Date.now,
  ) {}

  // Checks everything but the nonce first, so a forged request cannot burn a real nonce.
  verify(parts: SignedParts): SignatureFailure | null {
    const version = header(parts.headers, "x-signature-version");
    const signature = header(parts.headers, "x-signature");
    const nonce = header(parts.headers, "x-nonce");
    const timestamp = header(parts.headers, "x-timestamp");
    const bodyHash = header(parts.headers, "x-body-hash");
    if (version !== "2" || !signature || !nonce || !timestamp || !bodyHash) return "SIGNATURE_MISSING";

    const expected = signatureOf(this.mapToken, ["v2", parts.method.toUpperCase(), parts.pathWithQuery, timestamp, nonce, bodyHash]);
    const given = Buffer.from(signature, "base64");
    if (given.length !== expected.length || !timingSafeEqual(given, expected)) return "SIGNATURE_INVALID";

    const at = Date.parse(timestamp);
    if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(timestamp) || !Number.isFinite(at) || Math.abs(this.now() - at) > CLOCK_SKEW_MS) {
      return "TIMESTAMP_INVALID";
    }
    if (createHash("sha256").update(parts.body).digest("hex") !== bodyHash) return "BODY_HASH_MISMATCH";

    this.forgetExpired();
    if (this.seen.has(nonce)) return "NONCE_REPLAYED";
    if (this.seen.size >= NONCE_LIMIT) return "NONCE_REPLAYED";
    this.seen.set(nonce, this.now() + 2 * CLOCK_SKEW_MS);
    return null;
  }

  private forgetExpired(): void {
    const now = this.now();
    for (const [nonce, until] of this.seen) {
      if (until > now) break;
      this.seen.delete(nonce);
    }
  }
}
