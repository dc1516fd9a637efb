// Global test setup: the page looks like a Linux desktop webview, and no test can reach
// anything but loopback through the page's fetch.
const realFetch = globalThis.fetch;

if (typeof window !== "undefined") Object.defineProperty(window.navigator, "userAgent", {
  value: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
  configurable: true,
});

globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
  const url = new URL(typeof input === "string" || input instanceof URL ? input : input.url, "http://127.0.0.1/");
  const host = url.hostname.replace(/^\[|\]$/g, "");
  if (host !== "localhost" && !host.startsWith("127.") && host !== "::1") {
    return Promise.reject(new TypeError("Failed to fetch (tests reach only loopback): " + url.origin));
  }
  return realFetch(input, init);
}) as typeof fetch;
