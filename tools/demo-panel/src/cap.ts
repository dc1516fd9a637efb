// Human verification: a small proof-of-work challenge of our own. The widget asks for a
// challenge (a salt and a difficulty), finds a nonce whose SHA-256 over salt + nonce starts with
// that many zero hex digits, and redeems it for a verification token, which the client then sends
// as X-Cap-Token.
import { createHash, randomBytes } from "node:crypto";
import { json, parseJsonBody, type Answer, type Request } from "./http.js";
import { CAP_WIDGET_SCRIPT } from "./cap-widget.js";

const CHALLENGE_TTL_MS = 5 * 60 * 1000;
const TOKEN_TTL_MS = 24 * 3600 * 1000;
const DIFFICULTY = 4;
const LIMIT = 10_000;

export class Cap {
  private readonly challenges = new Map<string, { salt: string; until: number }>();
  private readonly tokens = new Map<string, number>();

  constructor(readonly enabled: () => boolean) {}

  tokenValid(token: string): boolean {
    const until = this.tokens.get(token);
    return until !== undefined && until > Date.now();
  }

  // For tests and the demo's own use: solves a challenge the way the widget does.
  static solve(salt: string, difficulty: number): string {
    const prefix = "0".repeat(difficulty);
    for (let n = 0; ; n++) {
      if (createHash("sha256").update(salt + n).digest("hex").startsWith(prefix)) return String(n);
    }
  }

  handle(req: Request): Answer | null {
    if (!req.path.startsWith("/_cap/")) return null;
    const name = req.path.slice("/_cap/".length);
    if (name === "settings") return json(200, { enabled: this.enabled(), expireHours: 24 }, { "cache-control": "no-store" });
    if (name === "static/cap.min.js") {
      return { status: 200, headers: { "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" }, body: CAP_WIDGET_SCRIPT };
    }
    if (name === "challenge" && req.method === "POST") {
      if (this.challenges.size >= LIMIT) this.challenges.clear();
      const id = randomBytes(16).toString("hex");
      const salt = randomBytes(16).toString("hex");
      this.challenges.set(id, { salt, until: Date.now() + CHALLENGE_TTL_MS });
      return json(200, { token: id, salt, difficulty: DIFFICULTY, expires: Date.now() + CHALLENGE_TTL_MS });
    }
    if (name === "redeem" && req.method === "POST") {
      const body = parseJsonBody(req.body);
      const id = typeof body.token === "string" ? body.token : "";
      const challenge = this.challenges.get(id);
      this.challenges.delete(id);
      const nonce = typeof body.solution === "string" ? body.solution : "";
      if (!challenge || challenge.until < Date.now() || nonce.length > 32) return json(400, { success: false });
      const digest = createHash("sha256").update(challenge.salt + nonce).digest("hex");
      if (!digest.startsWith("0".repeat(DIFFICULTY))) return json(400, { success: false });
      if (this.tokens.size >= LIMIT) this.tokens.clear();
      const token = randomBytes(24).toString("hex");
      this.tokens.set(token, Date.now() + TOKEN_TTL_MS);
      return json(200, { success: true, token, expires: Date.now() + TOKEN_TTL_MS });
    }
    return json(404, { error: "NOT_FOUND" });
  }
}
