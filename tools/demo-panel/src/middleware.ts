// The service's middleware as the client meets it: the enciphered deployment configuration and
// route map (behind the map token), and the signed, enciphered panel API in front of the two
// panel implementations.
import { createHmac, timingSafeEqual } from "node:crypto";
import { seal, open, type CipherSettings } from "./cipher.js";
import { handleClassic } from "./classic.js";
import { handlePPanel } from "./ppanel.js";
import { header, json, type Answer, type Request } from "./http.js";
import type { Panel, PanelAnswer } from "./panel-context.js";
import { RequestVerifier } from "./signing.js";
import type { BoardKind } from "./settings.js";

// Every panel path the interface uses, in both API families.
export const PANEL_PATHS = [
  "/guest/comm/config",
  "/passport/auth/login",
  "/passport/auth/register",
  "/passport/comm/sendEmailVerify",
  "/passport/auth/forget",
  "/user/info",
  "/user/getSubscribe",
  "/user/stat/getTrafficLog",
  "/user/resetSecurity",
  "/user/changePassword",
  "/user/notice/fetch",
  "/user/plan/fetch",
  "/user/coupon/check",
  "/user/order/save",
  "/user/order/checkout",
  "/user/order/getPaymentMethod",
  "/user/order/fetch",
  "/user/order/detail",
  "/user/order/check",
  "/user/order/cancel",
  "/user/comm/config",
  "/user/comm/getStripePublicKey",
  "/user/ticket/fetch",
  "/user/ticket/save",
  "/user/ticket/reply",
  "/user/ticket/close",
  "/v1/common/site/config",
  "/v1/auth/login",
  "/v1/auth/login/telephone",
  "/v1/auth/register",
  "/v1/auth/register/telephone",
  "/v1/common/send_code",
  "/v1/common/send_sms_code",
  "/v1/auth/reset",
  "/v1/public/user/info",
  "/v1/public/user/subscribe",
  "/v1/public/user/password",
  "/v1/public/announcement/list",
  "/v1/public/subscribe/list",
  "/v1/public/order/purchase",
  "/v2/public/orders/{trade_no}/checkout",
  "/v1/public/payment/methods",
  "/v1/public/order/list",
  "/v1/public/order/detail",
  "/v1/public/order/close",
  "/v1/public/ticket/",
  "/v1/public/ticket/list",
  "/v1/public/ticket/detail",
  "/v1/public/ticket/follow",
];

export interface MiddlewareOptions {
  board: BoardKind;
  mapToken: string;
  cipher: CipherSettings;
  panel: Panel;
  commerceAvailable: boolean;
  customizationCode?: string;
}

// Mapped paths look nothing like panel paths: a keyed digest per path, placeholders kept.
export function routeMap(mapToken: string): Record<string, string> {
  const map: Record<string, string> = {};
  for (const panelPath of PANEL_PATHS) {
    const digest = createHmac("sha256", mapToken).update(panelPath).digest("hex").slice(0, 16);
    const placeholders = [...panelPath.matchAll(/\{[^}/]+\}/g)].map((m) => m[0]);
    map[["/api", digest, ...placeholders].join("/")] = panelPath;
  }
  return map;
}

function resolveMapped(map: Record<string, string>, path: string): string | null {
  const exact = map[path];
  if (exact) return exact;
  for (const [mapped, panelPath] of Object.entries(map)) {
    if (!mapped.includes("{")) continue;
    const names: string[] = [];
    const pattern = mapped.replace(/\{([^}/]+)\}/g, (_, name: string) => {
      names.push(name);
      return "([^/]+)";
    });
    const m = new RegExp("^" + pattern + "$").exec(path);
    if (!m) continue;
    return panelPath.replace(/\{([^}/]+)\}/g, (whole, name: string) => {
      const i = names.indexOf(name);
      return i >= 0 ? m[i + 1]! : whole;
    });
  }
  return null;
}

function isPanelPath(path: string): boolean {
  return /^\/(guest|passport|user)\//.test(path) || /^\/v[12]\//.test(path);
}

export class Middleware {
  private readonly map: Record<string, string>;
  private readonly verifier: RequestVerifier;

  constructor(private readonly options: MiddlewareOptions) {
    this.map = routeMap(options.mapToken);
    this.verifier = new RequestVerifier(options.mapToken);
  }

  get routes(): Record<string, string> {
    return { ...this.map };
  }

  mapTokenMatches(given: string): boolean {
    const a = Buffer.from(given);
    const b = Buffer.from(this.options.mapToken);
    return a.length === b.length && timingSafeEqual(a, b);
  }

  private sealed(value: unknown, status = 200): Answer {
    return {
      status,
      headers: { "content-type": "application/octet-stream", "cache-control": "no-store" },
      body: seal(Buffer.from(JSON.stringify(value), "utf8"), this.options.cipher),
    };
  }

  deploymentConfig(): Record<string, unknown> {
    return {
      buildId: "development",
      protocolVersion: 3,
      boardType: this.options.board,
      commerceAvailable: this.options.commerceAvailable,
      enablePlanConflictDialog: true,
      customizationCode: this.options.customizationCode ?? "",
      theme: {
        brand_name: "Tesmo网络加速",
        brand_logo: "/logo.png",
        brand_logo_layout: "icon-name",
        primary_color: "#0f766e",
        recommended_plan_background_color: "#B8F3E5",
        recommended_plan_tag_color: "#16a34a",
        mobile_menu_mode: "bottom",
        show_home_traffic_chart: true,
        show_usage_details: true,
        show_server_rate: true,
        traffic_reset_banner_threshold_percent: 90,
        auth: { visual: "image" },
      },
      cryptoConfig: {
        seed: (this.options.cipher.seed >>> 0).toString(16),
        rounds: this.options.cipher.rounds,
        blockSize: this.options.cipher.blockSize,
      },
    };
  }

  handleDeployment(req: Request): Answer | null {
    if (req.path !== "/_proxy/config" && req.path !== "/_proxy/map") return null;
    if (req.method !== "GET") return json(405, { error: "METHOD_NOT_ALLOWED" });
    if (!this.mapTokenMatches(header(req.headers, "x-map-token"))) return json(403, { error: "INVALID_MAP_TOKEN" });
    return this.sealed(req.path === "/_proxy/config" ? this.deploymentConfig() : this.map);
  }

  handlePanel(req: Request): Answer | null {
    const mapped = resolveMapped(this.map, req.path);
    const panelPath = mapped ?? (isPanelPath(req.path) ? req.path : null);
    if (!panelPath) return null;

    let plain: Buffer;
    try {
      plain = header(req.headers, "x-encrypted") === "yes" ? open(req.body, this.options.cipher) : req.body;
    } catch {
      return json(400, { error: "BODY_UNREADABLE" });
    }
    const failure = this.verifier.verify({ method: req.method, pathWithQuery: req.pathWithQuery, headers: req.headers, body: plain });
    if (failure) return json(403, { error: failure });

    const panelRequest = { method: req.method, panelPath, query: req.query, headers: req.headers, bodyText: plain.toString("utf8") };
    const answer: PanelAnswer | null = panelPath.startsWith("/v")
      ? handlePPanel(this.options.panel, panelRequest)
      : handleClassic(this.options.panel, panelRequest);
    if (!answer) return this.sealed({ message: "Not found" }, 404);
    return this.sealed(answer.value, answer.status);
  }
}
