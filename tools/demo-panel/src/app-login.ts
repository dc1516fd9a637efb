// Website sign-in: the application starts a short-code request, the user approves it on the
// approval page with the code and their account, and the application's poll picks up the
// sign-in. Requests expire after five minutes; the secret is compared in constant time.
import { randomBytes, randomInt, randomUUID, timingSafeEqual } from "node:crypto";
import { escapeHtml, html, json, parseJsonBody, type Answer, type Request } from "./http.js";
import type { AccountStore } from "./store.js";

const LIFETIME_S = 300;
const MAX_PENDING = 1000;

interface Pending {
  code: string;
  secret: string;
  expiresAt: number;
  status: "pending" | "approved" | "denied";
  authData?: string;
  email?: string;
}

export class AppLogin {
  private readonly pending = new Map<string, Pending>();

  constructor(
    private readonly store: AccountStore,
    private readonly origin: () => string,
  ) {}

  private sweep(): void {
    const now = Date.now();
    for (const [id, p] of this.pending) if (p.expiresAt <= now) this.pending.delete(id);
  }

  handle(req: Request): Answer | null {
    if (req.path === "/_proxy/app-login/start" && req.method === "POST") {
      this.sweep();
      if (this.pending.size >= MAX_PENDING) return json(503, { error: "BUSY" });
      const id = randomUUID();
      const entry: Pending = {
        code: String(randomInt(0, 1_000_000)).padStart(6, "0"),
        secret: randomBytes(32).toString("hex"),
        expiresAt: Date.now() + LIFETIME_S * 1000,
        status: "pending",
      };
      this.pending.set(id, entry);
      return json(200, { origin: this.origin(), id, code: entry.code, secret: entry.secret, expires_in: LIFETIME_S });
    }
    if (req.path === "/_proxy/app-login/poll" && req.method === "POST") {
      this.sweep();
      const body = parseJsonBody(req.body);
      const entry = typeof body.id === "string" ? this.pending.get(body.id) : undefined;
      const secret = typeof body.secret === "string" ? Buffer.from(body.secret) : Buffer.alloc(0);
      if (!entry || secret.length !== entry.secret.length || !timingSafeEqual(secret, Buffer.from(entry.secret))) {
        return json(410, { status: "expired" });
      }
      if (body.cancel === true) {
        this.pending.delete(body.id as string);
        return json(200, { status: "cancelled" });
      }
      if (entry.status === "approved") {
        this.pending.delete(body.id as string);
        return json(200, { status: "approved", auth_data: entry.authData, email: entry.email });
      }
      if (entry.status === "denied") this.pending.delete(body.id as string);
      return json(200, { status: entry.status });
    }
    if (req.path === "/app-authorize/" || req.path === "/app-authorize") return this.page(req);
    return null;
  }

  private page(req: Request): Answer {
    if (req.method === "GET") return html(200, this.form(req.query.get("id") ?? "", ""));
    const form = new URLSearchParams(req.body.toString("utf8"));
    const id = form.get("id") ?? "";
    const entry = this.pending.get(id);
    if (!entry || entry.expiresAt <= Date.now() || entry.status !== "pending") return html(410, this.form("", "This request has expired."));
    if (form.get("action") === "deny") {
      entry.status = "denied";
      return html(200, this.done("The request was declined. You can close this page."));
    }
    const user = this.store.findByEmail(form.get("email") ?? "");
    if ((form.get("code") ?? "").replace(/\s/g, "") !== entry.code || !user || !this.store.checkPassword(user, form.get("password") ?? "")) {
      return html(400, this.form(id, "The code or the account details are wrong."));
    }
    entry.status = "approved";
    entry.authData = "Bearer " + this.store.signIn(user);
    entry.email = user.email;
    return html(200, this.done("Approved. Return to the application."));
  }

  private form(id: string, error: string): string {
    return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Approve sign-in</title>
<style>body{font-family:system-ui;max-width:24rem;margin:3rem auto;padding:0 1rem}input,button{display:block;width:100%;margin:.5rem 0;padding:.6rem;font-size:1rem}p.e{color:#b91c1c}</style></head>
<body><h1>Approve sign-in</h1><p>Enter the code shown in the application and your account details. Only approve your own request.</p>
${error ? `<p class="e">${escapeHtml(error)}</p>` : ""}
<form method="post" action="/app-authorize/"><input type="hidden" name="id" value="${escapeHtml(id)}">
<input name="code" inputmode="numeric" placeholder="123 456" required><input name="email" type="email" placeholder="Email" required>
<input name="password" type="password" placeholder="Password" required>
<button name="action" value="approve">Approve</button><button name="action" value="deny" formnovalidate>Decline</button></form></body></html>`;
  }

  private done(message: string): string {
    return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Sign-in</title></head><body style="font-family:system-ui;margin:3rem"><p>${escapeHtml(message)}</p></body></html>`;
  }
}
