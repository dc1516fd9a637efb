// Shared helpers of the unit tests: a fake native bridge and a fresh page state.
import type { NativeBridge } from "../lib/bridge";

export interface FakeBridge extends NativeBridge {
  calls: { command: string; args: unknown }[];
  emit(event: string, payload: unknown): void;
}

export function installBridge(handler: (command: string, args: any) => unknown): FakeBridge {
  const listeners = new Map<string, Set<(e: { payload: unknown }) => void>>();
  const bridge: FakeBridge = {
    native: true,
    calls: [],
    async invoke(command, args) {
      bridge.calls.push({ command, args });
      return handler(command, args);
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(fn);
      return Promise.resolve(() => listeners.get(event)!.delete(fn));
    },
    emit(event, payload) {
      listeners.get(event)?.forEach((fn) => fn({ payload }));
    },
  };
  window.__ORVALO__ = bridge;
  return bridge;
}

export function resetPage(): void {
  delete window.__ORVALO__;
  delete window.__ORVALO_CONFIG__;
  localStorage.clear();
  sessionStorage.clear();
}
