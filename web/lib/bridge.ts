// The bridge between the page and the native side.
//
// The native shell (the GTK window, and the loopback `browser` platform that serves the same pages to
// any browser) defines one global before any script of the page runs:
//
//   window.__ORVALO__ = {
//     native: true,
//     // Runs a registered command. Resolves with the command's JSON answer; rejects with its error
//     // string (a user message, or an `API_PROXY_*` code for `api_transport`).
//     invoke(command: string, args: object): Promise<unknown>,
//     // Subscribes to an event. The handler receives `{ payload }`. Returns the unsubscribe
//     // function, or a promise of it.
//     listen(event: string, handler: (event: { payload: unknown }) => void):
//       (() => void) | Promise<() => void>,
//   }
//
// That global is the only adapter point: everything native in the interface goes through `invoke`
// and `listen` below. Without it (a plain browser, `npm run dev`) the page is not native: `invoke`
// fails at once with the copy for native-only features and `listen` subscribes to nothing.
//
// Single-threaded like the rest of the page.

export const NATIVE_ONLY = "Available in the Orvalo Apps native client";

export interface NativeEvent<T = unknown> {
  payload: T;
}

export interface NativeBridge {
  native?: boolean;
  invoke(command: string, args: unknown): Promise<unknown>;
  listen(
    event: string,
    handler: (event: NativeEvent) => void,
  ): (() => void) | Promise<() => void>;
}

declare global {
  interface Window {
    __ORVALO__?: NativeBridge;
  }
}

let warnedMissing = false;

function bridge(): NativeBridge | null {
  if (typeof window === "undefined") return null;
  const candidate = window.__ORVALO__;
  if (candidate && candidate.native === true && typeof candidate.invoke === "function") {
    return candidate;
  }
  if (!warnedMissing) {
    warnedMissing = true;
    console.info(
      "[Orvalo] No native side is connected: native features answer \"" + NATIVE_ONLY +
        "\" and panel requests use the page's own fetch.",
    );
  }
  return null;
}

export function isNative(): boolean {
  return bridge() !== null;
}

function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "string") return new Error(reason);
  if (reason && typeof reason === "object" && "message" in reason) {
    return new Error(String((reason as { message: unknown }).message));
  }
  return new Error(String(reason ?? ""));
}

// Rejections always arrive as Error objects whose message is the native error text.
export async function invoke<T = unknown>(command: string, args: unknown): Promise<T> {
  const native = bridge();
  if (!native) throw new Error(NATIVE_ONLY);
  try {
    return (await native.invoke(command, args)) as T;
  } catch (reason) {
    throw toError(reason);
  }
}

export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  const native = bridge();
  if (!native) return () => {};
  const unsubscribe = await native.listen(event, (e) => handler((e ?? { payload: undefined }).payload as T));
  return typeof unsubscribe === "function" ? unsubscribe : () => {};
}

export type Platform = "ios" | "android" | "macos" | "linux" | "windows";

// Linux has no entry of its own in the user-agent rules of the other platforms; a Linux desktop
// is reported as "linux" so that desktop-only features treat it like macOS and Windows.
export function platformFromUserAgent(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes("iphone") || ua.includes("ipad") || ua.includes("ipod")) return "ios";
  if (ua.includes("android")) return "android";
  if (ua.includes("macintosh") || ua.includes("mac os x")) return "macos";
  if (ua.includes("linux") || ua.includes("x11")) return "linux";
  return "windows";
}

export function currentPlatform(): Platform {
  return platformFromUserAgent(typeof navigator === "undefined" ? "" : navigator.userAgent);
}
