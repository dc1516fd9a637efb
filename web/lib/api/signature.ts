// Request signing: SHA-256 body hashes and the HMAC-SHA256 signature of the signed request,
// computed with the page's Web Crypto.

const encoder = new TextEncoder();

function subtle(): SubtleCrypto {
  const api = globalThis.crypto?.subtle;
  if (!api) throw new Error("OperationError: Web Crypto is unavailable on this page");
  return api;
}

function hex(bytes: ArrayBuffer): string {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, "0")).join("");
}

function base64(bytes: ArrayBuffer): string {
  let text = "";
  for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
  return btoa(text);
}

export async function sha256Hex(text: string): Promise<string> {
  return hex(await subtle().digest("SHA-256", encoder.encode(text)));
}

export interface SignatureInput {
  method: string;
  path: string;
  timestamp: string;
  nonce: string;
  bodyHash: string;
}

export function signatureText(input: SignatureInput): string {
  return ["v2", input.method, input.path, input.timestamp, input.nonce, input.bodyHash].join("\n");
}

// An empty map token signs with 64 zero bytes, so an unconfigured build still produces
// well-formed (and refused) signatures instead of failing in the crypto layer.
export async function sign(mapToken: string, input: SignatureInput): Promise<string> {
  const keyBytes = mapToken === "" ? new Uint8Array(64) : encoder.encode(mapToken);
  const key = await subtle().importKey("raw", keyBytes, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  return base64(await subtle().sign("HMAC", key, encoder.encode(signatureText(input))));
}
