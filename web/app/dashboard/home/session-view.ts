// Small readers of the core store shared by the connection screens: the display phase, the
// status line, and whether the window is wide.
import { useEffect, useState } from "react";
import { displayPhase, useCoreStore } from "../../../lib/core/core-store";
import type { Snapshot } from "../../../lib/core/snapshot";

export type DisplayPhase = ReturnType<typeof displayPhase>;

export function useDisplayPhase(): DisplayPhase {
  return useCoreStore((s) => displayPhase(s.snapshot.phase, s.connectionIntent));
}

export function isTransitional(phase: DisplayPhase): boolean {
  return phase === "connecting" || phase === "disconnecting";
}

// The status line under "Security status", as message keys (joined with " · ").
export function statusLineKeys(phase: DisplayPhase, snapshot: Snapshot): string[] {
  if (phase === "disconnecting") return ["core.status.disconnecting"];
  if (phase === "connecting") return ["core.status.connecting"];
  if (phase === "disconnected") return ["core.status.disconnected"];
  if (!snapshot.tun && !snapshot.system_proxy) return ["core.status.coreOnly"];
  if (snapshot.mode === "direct") return ["core.status.direct"];
  return [
    snapshot.tun ? "core.status.tunReady" : "core.status.proxyReady",
    snapshot.connectivity === "reachable" ? "core.status.verified" : "core.status.unverified",
  ];
}

const WIDE = "(min-width: 768px)";

export function useWide(): boolean {
  const query = () => (typeof window.matchMedia === "function" ? window.matchMedia(WIDE).matches : true);
  const [wide, setWide] = useState(query);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const media = window.matchMedia(WIDE);
    const onChange = () => setWide(media.matches);
    media.addEventListener?.("change", onChange);
    return () => media.removeEventListener?.("change", onChange);
  }, []);
  return wide;
}
