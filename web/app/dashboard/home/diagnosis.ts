// The service-reachability check of the advanced overview: `diagnose` through the running
// session, kept per scope (session, group, node and mode). While connected it runs by itself
// until an exit address is known, at most twice per scope, the second attempt 1.5 s after the
// first; a result or error of another scope is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { isNative } from "../../../lib/bridge";
import { coreAction } from "../../../lib/core/core-action";
import { useCoreStore } from "../../../lib/core/core-store";
import { statOf } from "../../../lib/core/snapshot";
import { isTransitional, useDisplayPhase } from "./session-view";

export interface ServiceResult {
  name: string;
  status: string;
  latency: number | null;
}

export interface Diagnosis {
  ip: string | null;
  organization: string | null;
  network_type: string | null;
  quality: string | null;
  services: ServiceResult[];
}

export const SERVICES = ["Google", "GitHub", "YouTube", "OpenAI"];
export const RETRY_DELAY_MS = 1500;
const MAX_ATTEMPTS = 2;

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function parseDiagnosis(value: unknown): Diagnosis {
  const r = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const services = (Array.isArray(r.services) ? r.services : []).flatMap((s) => {
    const e = s && typeof s === "object" ? (s as Record<string, unknown>) : null;
    if (!e || typeof e.name !== "string") return [];
    return [{ name: e.name, status: typeof e.status === "string" ? e.status : "failed", latency: typeof e.latency === "number" ? e.latency : null }];
  });
  return { ip: text(r.ip), organization: text(r.organization), network_type: text(r.network_type), quality: text(r.quality), services };
}

export function useDiagnosis() {
  const phase = useDisplayPhase();
  const snapshot = useCoreStore((s) => s.snapshot);
  const sessionId = statOf(snapshot, "session_id");
  const port = statOf(snapshot, "proxy_port");
  const connected = phase === "connected";
  const scope = connected ? [String(sessionId ?? ""), snapshot.group, snapshot.selected, snapshot.mode].join("\u0000") : "";
  const [state, setState] = useState<{ scope: string; result: Diagnosis | null; error: string | null }>({ scope: "", result: null, error: null });
  const [running, setRunning] = useState(false);
  const attempts = useRef(new Map<string, number>());
  const scopeRef = useRef(scope);
  scopeRef.current = scope;

  const run = useCallback(async () => {
    const mine = scopeRef.current;
    if (mine === "") return;
    attempts.current.set(mine, (attempts.current.get(mine) ?? 0) + 1);
    setRunning(true);
    try {
      const result = parseDiagnosis(await coreAction("diagnose"));
      if (scopeRef.current === mine) setState({ scope: mine, result, error: null });
    } catch (error) {
      if (scopeRef.current === mine) setState({ scope: mine, result: null, error: error instanceof Error ? error.message : String(error) });
    } finally {
      setRunning(false);
    }
  }, []);

  const current = state.scope === scope && scope !== "" ? state : { scope, result: null, error: null };
  const knownIp = current.result?.ip ?? null;

  useEffect(() => {
    if (!isNative() || !connected || isTransitional(phase) || running) return;
    if (sessionId === undefined || sessionId === null || typeof port !== "number" || port <= 0) return;
    if (knownIp !== null) return;
    const done = attempts.current.get(scope) ?? 0;
    if (done >= MAX_ATTEMPTS) return;
    if (done === 0) {
      void run();
      return;
    }
    const timer = window.setTimeout(() => void run(), RETRY_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [scope, connected, phase, running, sessionId, port, knownIp, run]);

  return { result: current.result, error: current.error, running, connected, run };
}
