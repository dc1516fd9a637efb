// The verification widget script served under /_cap/static/cap.min.js: a custom element
// `cap-widget` whose API endpoint is its `data-cap-api-endpoint` attribute. It fires "solve"
// with `{ token }` or "error" with `{ message }`. Labels come from `data-cap-i18n-*` attributes.
export const CAP_WIDGET_SCRIPT = String.raw`(function () {
  if (customElements.get("cap-widget")) return;
  async function sha256Hex(text) {
    var bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
    return Array.from(bytes, function (b) { return b.toString(16).padStart(2, "0"); }).join("");
  }
  class CapWidget extends HTMLElement {
    connectedCallback() {
      if (this.shadowRoot) return;
      var root = this.attachShadow({ mode: "open" });
      root.innerHTML = '<style>button{font:inherit;padding:.7rem 1.2rem;border-radius:.75rem;border:1px solid #cbd5e1;background:#fff;cursor:pointer;min-width:14rem}</style><button type="button"></button>';
      this.button = root.querySelector("button");
      this.button.textContent = this.getAttribute("data-cap-i18n-initial-state") || "Start verification";
      this.button.addEventListener("click", this.solve.bind(this));
    }
    label(name, fallback) { return this.getAttribute("data-cap-i18n-" + name) || fallback; }
    async solve() {
      var base = (this.getAttribute("data-cap-api-endpoint") || "/_cap/").replace(/\/?$/, "/");
      this.button.disabled = true;
      this.button.textContent = this.label("verifying-label", "Verifying...");
      try {
        var challenge = await (await fetch(base + "challenge", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })).json();
        var prefix = "0".repeat(challenge.difficulty);
        var n = 0;
        while (!(await sha256Hex(challenge.salt + n)).startsWith(prefix)) n++;
        var answer = await fetch(base + "redeem", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ token: challenge.token, solution: String(n) }) });
        var result = await answer.json();
        if (!answer.ok || !result.success) throw new Error("redeem refused");
        this.button.textContent = this.label("solved-label", "Verified!");
        this.dispatchEvent(new CustomEvent("solve", { detail: { token: result.token }, bubbles: true }));
      } catch (error) {
        this.button.disabled = false;
        this.button.textContent = this.label("error-label", "Verification failed, please try again");
        this.dispatchEvent(new CustomEvent("error", { detail: { message: String(error && error.message || error) }, bubbles: true }));
      }
    }
  }
  customElements.define("cap-widget", CapWidget);
})();
`;
