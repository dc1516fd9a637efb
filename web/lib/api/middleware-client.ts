// `MiddlewareClient`: the panel-API client. One instance serves the whole page. It loads the
// deployment's configuration and route map from the middleware, maps panel paths to the
// deployment's own paths, signs every request with the map token and enciphers its body, and
// deciphers and parses the answers. Requests leave through the transport adapter.
//
// Single-threaded (the page's thread); at most one initialisation is in flight and every caller
// shares it.
import { KEYS, removeKey } from "../storage";
import { BUILD } from "../build-constants";
import { BodyCipher, type CipherConstants, type CipherParams } from "./cipher";
import { CIPHER_CONSTANTS, loadDeploymentConfig, type DeploymentConfig } from "./deployment";
import { sha256Hex, sign } from "./signature";
import { transportFetch } from "./transport";

export const CLIENT_DEPLOYMENT_MISMATCH = "CLIENT_DEPLOYMENT_MISMATCH";
export const PROTOCOL_VERSION = 3;

export class PanelHttpError extends Error {
  constructor(
    readonly status: number,
    readonly detail: string,
  ) {
    super("HTTP " + status + ": " + detail);
    this.name = "PanelHttpError";
  }
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  signal?: AbortSignal;
  cache?: RequestCache;
  // The caller handles a 401 itself; the stored sign-in is left alone.
  deferUnauthorized?: boolean;
}

type Fetcher = (url: string, init: RequestInit, origin: string, mapToken: string) => Promise<Response>;

export interface ClientOptions {
  fetcher?: Fetcher;
  now?: () => number;
  buildId?: string;
  constants?: CipherConstants;
  randomUUID?: () => string;
}

const decoder = new TextDecoder();
const encoder = new TextEncoder();

function seedOf(value: unknown, fallback: number): number {
  if (typeof value === "number" && Number.isFinite(value)) return value >>> 0;
  if (typeof value === "string" && /^(0x)?[0-9a-f]{1,8}$/i.test(value.trim())) {
    return parseInt(value.trim().replace(/^0x/i, ""), 16) >>> 0;
  }
  return fallback;
}

function positiveInt(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isInteger(value) && value > 0 ? value : fallback;
}

export class MiddlewareClient {
  static readonly RETRY_COOLDOWN = 30000;

  routeMap: Record<string, string> | null = null;
  reverseMap: Record<string, string> | null = null;
  themeConfig: Record<string, unknown> | null = null;
  envConfig: Record<string, unknown> | null = null;
  boardType = "";
  commerceAvailable = false;
  enablePlanConflictDialog = true;
  customizationCode = "";
  initialized = false;
  lastInitAttempt = 0;
  cryptoParams: CipherParams;

  readonly config: DeploymentConfig;
  private pending: Promise<void> | null = null;
  private cipher: BodyCipher | null = null;
  private readonly fetcher: Fetcher;
  private readonly now: () => number;
  private readonly buildId: string;
  private readonly constants: CipherConstants;
  private readonly randomUUID: () => string;

  constructor(config: DeploymentConfig, options: ClientOptions = {}) {
    this.config = config;
    this.cryptoParams = { ...config.crypto };
    this.fetcher = options.fetcher ?? transportFetch;
    this.now = options.now ?? (() => Date.now());
    this.buildId = options.buildId ?? BUILD.buildId;
    this.constants = options.constants ?? CIPHER_CONSTANTS;
    this.randomUUID = options.randomUUID ?? (() => crypto.randomUUID());
  }

  get origin(): string {
    return this.config.middlewareUrl;
  }

  isPPanel(): boolean {
    return this.boardType.toLowerCase() === "ppanel";
  }

  currentCipher(): BodyCipher {
    const p = this.cryptoParams;
    const c = this.cipher;
    if (!c || c.params.seed !== p.seed >>> 0 || c.params.rounds !== p.rounds || c.params.blockSize !== p.blockSize) {
      this.cipher = new BodyCipher(p, this.constants);
    }
    return this.cipher!;
  }

  // A request to one of the middleware's own routes (configuration, sign-in hand-off, human
  // verification, store), sent through the transport adapter without signing.
  middlewareFetch(path: string, init: RequestInit = {}): Promise<Response> {
    return this.fetcher(this.origin + path, init, this.origin, this.config.mapToken);
  }

  init(): Promise<void> {
    if (this.initialized) return Promise.resolve();
    if (this.pending) return this.pending;
    if (this.routeMap && this.now() - this.lastInitAttempt < MiddlewareClient.RETRY_COOLDOWN) {
      return Promise.resolve();
    }
    this.lastInitAttempt = this.now();
    this.pending = this.initOnce()
      .catch((error: unknown) => {
        console.warn("[MiddlewareClient] Init failed:", error);
      })
      .finally(() => {
        this.pending = null;
      });
    return this.pending;
  }

  private async fetchEnciphered(path: string, failure: string): Promise<unknown> {
    const response = await this.middlewareFetch(path, {
      method: "GET",
      headers: { "X-Map-Token": this.config.mapToken },
      cache: "no-store",
    });
    if (!response.ok) throw new Error(failure + response.status);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return JSON.parse(decoder.decode(this.currentCipher().decipher(bytes))) as unknown;
  }

  private async initOnce(): Promise<void> {
    const config = await this.fetchEnciphered("/_proxy/config", "Config fetch failed: ");
    if (!config || typeof config !== "object") throw new Error("Config fetch failed: invalid body");
    const c = config as Record<string, unknown>;
    if (this.buildId !== "development" && (c.buildId !== this.buildId || c.protocolVersion !== PROTOCOL_VERSION)) {
      throw new Error(CLIENT_DEPLOYMENT_MISMATCH);
    }
    this.boardType = typeof c.boardType === "string" ? c.boardType : "";
    this.commerceAvailable = c.commerceAvailable === true;
    this.enablePlanConflictDialog = c.enablePlanConflictDialog !== false;
    this.customizationCode = typeof c.customizationCode === "string" ? c.customizationCode : "";
    this.themeConfig = c.theme && typeof c.theme === "object" ? (c.theme as Record<string, unknown>) : null;
    this.envConfig = c.env && typeof c.env === "object" ? (c.env as Record<string, unknown>) : null;
    if (c.cryptoConfig && typeof c.cryptoConfig === "object") {
      const next = c.cryptoConfig as Record<string, unknown>;
      this.cryptoParams = {
        seed: seedOf(next.seed, this.cryptoParams.seed),
        rounds: positiveInt(next.rounds, this.cryptoParams.rounds),
        blockSize: positiveInt(next.blockSize, this.cryptoParams.blockSize),
      };
    }

    const map = await this.fetchEnciphered("/_proxy/map", "Map fetch failed: ");
    if (!map || typeof map !== "object" || Array.isArray(map)) throw new Error("Map fetch failed: invalid body");
    const routeMap: Record<string, string> = {};
    const reverseMap: Record<string, string> = {};
    for (const [mapped, panel] of Object.entries(map as Record<string, unknown>)) {
      if (typeof panel !== "string") continue;
      routeMap[mapped] = panel;
      reverseMap[panel] = mapped;
    }
    this.routeMap = routeMap;
    this.reverseMap = reverseMap;
    this.initialized = true;
  }

  resolvePath(path: string): string {
    const q = path.indexOf("?");
    const bare = q < 0 ? path : path.slice(0, q);
    const query = q < 0 ? "" : path.slice(q);
    const reverse = this.reverseMap;
    if (!reverse) return path;
    const exact = reverse[bare];
    if (exact !== undefined) return exact + query;
    for (const [panelPath, mappedPath] of Object.entries(reverse)) {
      if (!panelPath.includes("{")) continue;
      const names: string[] = [];
      const source = panelPath
        .split(/(\{[^}/]+\})/)
        .map((part) => {
          const m = /^\{([^}/]+)\}$/.exec(part);
          if (m) {
            names.push(m[1]!);
            return "([^/]+)";
          }
          return part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
        })
        .join("");
      const match = new RegExp("^" + source + "$").exec(bare);
      if (!match) continue;
      const values = new Map(names.map((name, i) => [name, match[i + 1]!]));
      const filled = mappedPath.replace(/\{([^}/]+)\}/g, (whole, name: string) => values.get(name) ?? whole);
      return filled + query;
    }
    return path;
  }

  async request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    if (!this.initialized) await this.init();
    const mappedPath = this.resolvePath(path);
    const url = this.origin + mappedPath;
    const nonce = this.randomUUID();
    const method = (options.method ?? "GET").toUpperCase();
    const timestamp = new Date(this.now()).toISOString();
    const bodyText =
      typeof options.body === "string" ? options.body : options.body === undefined || options.body === null ? "" : JSON.stringify(options.body);
    const bodyHash = await sha256Hex(bodyText);
    const signature = await sign(this.config.mapToken, { method, path: mappedPath, timestamp, nonce, bodyHash });
    const headers: Record<string, string> = {
      ...options.headers,
      "X-Signature": signature,
      "X-Signature-Version": "2",
      "X-Nonce": nonce,
      "X-Timestamp": timestamp,
      "X-Body-Hash": bodyHash,
      "X-Encrypted": "yes",
    };
    const init: RequestInit = { method, headers };
    if (options.signal) init.signal = options.signal;
    if (options.cache) init.cache = options.cache;
    if (bodyText !== "") init.body = this.currentCipher().encipher(encoder.encode(bodyText)) as BodyInit;

    const response = await this.fetcher(url, init, this.origin, this.config.mapToken);
    const enciphered = (response.headers.get("content-type") ?? "").includes("octet-stream");
    const raw = new Uint8Array(await response.arrayBuffer());
    let text: string;
    try {
      text = decoder.decode(enciphered ? this.currentCipher().decipher(raw) : raw);
    } catch (error) {
      if (response.ok) throw error;
      text = "";
    }

    if (!response.ok) {
      let message = "HTTP " + response.status;
      if (text.trim() !== "") {
        try {
          const parsed = JSON.parse(text) as Record<string, unknown>;
          const detail = parsed?.message ?? parsed?.error;
          if (typeof detail === "string" && detail !== "") message = detail;
        } catch {
          message = text.trim();
        }
      }
      if (response.status === 401 && !options.deferUnauthorized) {
        removeKey(KEYS.token);
        removeKey(KEYS.authData);
        removeKey(KEYS.authEmail);
        message = "Unauthorized";
      }
      const error = new PanelHttpError(response.status, message);
      console.error("[MiddlewareClient] API error:", error.message);
      throw error;
    }

    if (text === "") return {} as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      if (enciphered) console.warn("[MiddlewareClient] Failed to parse decrypted JSON");
      return text as T;
    }
  }
}

let shared: MiddlewareClient | null = null;

export function middlewareClient(): MiddlewareClient {
  if (!shared) shared = new MiddlewareClient(loadDeploymentConfig());
  return shared;
}

// Tests replace the page's single client.
export function setMiddlewareClient(client: MiddlewareClient | null): void {
  shared = client;
}
