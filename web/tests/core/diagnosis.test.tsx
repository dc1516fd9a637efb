// The automatic service check of the advanced overview: it runs while connected until an exit
// address is known, at most twice per scope with the second try 1.5 s after the first, and a
// result of an older scope is dropped.
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseDiagnosis, useDiagnosis } from "../../app/dashboard/home/diagnosis";
import { useCoreStore } from "../../lib/core/core-store";
import { installBridge, resetPage, type FakeBridge } from "../setup-helpers";

const connected = (session: string, selected = "A") => ({ phase: "connected", selected, group: "G", mode: "rule", profile: { nodes: [], groups: [] }, stats: { session_id: session, proxy_port: 7890 } });
const initial = useCoreStore.getState();
let bridge: FakeBridge;
let answer: () => unknown;

const diagnoses = () => bridge.calls.filter((c) => (c.args as any).op === "diagnose").length;

beforeEach(() => {
  resetPage();
  vi.useFakeTimers();
  useCoreStore.setState({ ...initial }, true);
  answer = () => ({ ip: null, services: [] });
  bridge = installBridge(() => answer());
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("automatic diagnosis", () => {
  it("tries twice per scope without an exit address, then stops; a new scope tries again", async () => {
    useCoreStore.getState().receive(connected("s1"));
    renderHook(() => useDiagnosis());
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(diagnoses()).toBe(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1400)));
    expect(diagnoses()).toBe(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
    expect(diagnoses()).toBe(2);
    await act(async () => void (await vi.advanceTimersByTimeAsync(10_000)));
    expect(diagnoses()).toBe(2);
    await act(async () => useCoreStore.getState().receive(connected("s1", "B")));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(diagnoses()).toBe(3);
  });

  it("stops once the exit address is known, and drops it when the connection ends", async () => {
    answer = () => ({ ip: "203.0.113.9", organization: "Org", services: [{ name: "Google", status: "reachable", latency: 10 }] });
    useCoreStore.getState().receive(connected("s1"));
    const { result } = renderHook(() => useDiagnosis());
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(diagnoses()).toBe(1);
    expect(result.current.result?.ip).toBe("203.0.113.9");
    await act(async () => useCoreStore.getState().receive({ phase: "ready" }));
    expect(result.current.result).toBeNull();
  });

  it("reads the answer defensively", () => {
    expect(parseDiagnosis({ ip: "", services: [{ name: "X", latency: "1" }, null] })).toEqual({
      ip: null, organization: null, network_type: null, quality: null, services: [{ name: "X", status: "failed", latency: null }],
    });
  });
});
