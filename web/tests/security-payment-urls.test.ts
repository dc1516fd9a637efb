// Payment addresses come from the panel and the page navigates to them (in the browser, and for
// PPanel checkouts in the window) or hands them to the native side: every spelling of another
// scheme, user information or a padded address is dropped before that, whichever panel answer
// carries it.
import { describe, expect, it } from "vitest";
import { INVALID_CHECKOUT, normaliseCheckout, normalisePPanelCheckout, safeHttpsUrl } from "../app/dashboard/order/order-logic";

const REFUSED = [
  "javascript:alert(1)",
  "JavaScript:alert(document.cookie)",
  "javascript://pay.example.com/%0aalert(1)",
  " javascript:alert(1)",
  "java\tscript:alert(1)",
  "vbscript:msgbox(1)",
  "data:text/html,<script>alert(1)</script>",
  "file:///etc/passwd",
  "http://pay.example.com/",
  "ftp://pay.example.com/",
  "wss://pay.example.com/",
  "blob:https://pay.example.com/0123",
  "view-source:https://pay.example.com/",
  "intent://pay.example.com#Intent;scheme=https;end",
  "steam://run/1",
  "about:blank",
  "//pay.example.com/",
  "/relative/path",
  "https:",
  "https://",
  "https://user@pay.example.com/",
  "https://user:secret@pay.example.com/",
  "https://pay.example.com@evil.example/",
  "https://evil.example\\@pay.example.com/",
  " https://pay.example.com/",
  "https://pay.example.com/\n",
  "https://pay.example.com/a b",
  "",
];

describe("payment addresses from the panel", () => {
  it("keeps only HTTPS addresses with a host and no user information", () => {
    for (const text of REFUSED) expect(safeHttpsUrl(text), JSON.stringify(text)).toBeNull();
    expect(safeHttpsUrl(null)).toBeNull();
    for (const good of ["https://pay.example.com/checkout?order=42&sig=a%2Bb#top", "https://pay.example.com:8443/x", "HTTPS://PAY.example.com/x"]) {
      expect(safeHttpsUrl(good)).toBe(good);
    }
  });

  it("never hands a padded or disguised address on as anything but HTTPS", () => {
    for (const text of ["\u0001https://pay.example.com/", "https://pay.example.com/\u0000javascript:alert(1)", "https://pay.example.com/\u007f"]) {
      const kept = safeHttpsUrl(text);
      if (kept !== null) {
        const url = new URL(kept);
        expect(url.protocol, JSON.stringify(text)).toBe("https:");
        expect(url.hostname).toBe("pay.example.com");
      }
    }
  });

  it("refuses a checkout answer that carries any other address, in every field the panels use", () => {
    for (const text of REFUSED) {
      for (const field of ["checkout_url", "checkoutLink", "payment_url", "pay_url", "hosted_url", "url"]) {
        expect(() => normaliseCheckout({ type: 1, data: { [field]: text } }), field + " " + JSON.stringify(text)).toThrow(INVALID_CHECKOUT);
      }
      expect(() => normaliseCheckout({ type: 1, data: text }), JSON.stringify(text)).toThrow(INVALID_CHECKOUT);
      expect(() => normalisePPanelCheckout({ payment: { type: "url", checkout_url: text } }), JSON.stringify(text)).toThrow();
    }
    expect(normaliseCheckout({ type: 1, data: "https://pay.example.com/x" })).toEqual({ type: 1, url: "https://pay.example.com/x" });
  });
});
