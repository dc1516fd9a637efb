// Connection preferences as one small store, read from storage once after start (never at
// module load, so a page opened before sign-in sees what another window stored since).
import { create } from "zustand";
import { readConnectionPreferences, writeConnectionPreferences, type ConnectionPreferences } from "./storage";

interface PreferencesState extends ConnectionPreferences {
  reload(): void;
  update(change: Partial<ConnectionPreferences>): void;
}

export const usePreferences = create<PreferencesState>()((set, get) => ({
  layout: "simple",
  tunEnabled: false,
  systemProxyEnabled: true,
  reload: () => set(readConnectionPreferences()),
  update: (change) => {
    const { layout, tunEnabled, systemProxyEnabled } = { ...get(), ...change };
    writeConnectionPreferences({ layout, tunEnabled, systemProxyEnabled });
    set({ layout, tunEnabled, systemProxyEnabled });
  },
}));
