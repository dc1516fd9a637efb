// Sign-in state. The presence of `auth_data` in local storage is what "signed in" means; the small
// zustand record below mirrors it for rendering and persists only its flag under `auth-storage`.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { EVENTS, fire } from "./events";
import { KEYS, readKey, removeKey, writeKey } from "./storage";

interface AuthState {
  isAuthenticated: boolean;
  setAuthenticated(value: boolean): void;
}

export const useAuthStore = create<AuthState>()(
  persist(
    (set) => ({
      isAuthenticated: false,
      setAuthenticated: (value) => set({ isAuthenticated: value }),
    }),
    {
      name: KEYS.authStorage,
      storage: createJSONStorage(() => window.localStorage),
      partialize: (state) => ({ isAuthenticated: state.isAuthenticated }),
    },
  ),
);

export function currentAuthData(): string | null {
  const value = readKey(KEYS.authData);
  return value === null || value === "" ? null : value;
}

export function hydrateFromStorage(): boolean {
  const signedIn = currentAuthData() !== null;
  useAuthStore.getState().setAuthenticated(signedIn);
  return signedIn;
}

// A different account's `auth_data` drops the PPanel subscription choice first, so the new
// account never connects with the previous account's subscription.
export function setAuth(token: string, authData: string, email?: string | null): void {
  const previous = readKey(KEYS.authData);
  const changed = previous !== authData;
  if (changed) removeKey(KEYS.ppanelSubscriptionId);
  writeKey(KEYS.token, token);
  writeKey(KEYS.authData, authData);
  if (email) writeKey(KEYS.authEmail, email);
  useAuthStore.getState().setAuthenticated(true);
  if (changed) fire(EVENTS.authChanged);
}

export function clearAuth(): void {
  removeKey(KEYS.token);
  removeKey(KEYS.authData);
  removeKey(KEYS.authEmail);
  removeKey(KEYS.ppanelSubscriptionId);
  useAuthStore.getState().setAuthenticated(false);
  fire(EVENTS.authCleared);
}
