// Light, dark or the system's choice, kept in the provider's own storage key. Light is the
// default; a change switches at once (transitions are suppressed for that frame).
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { readKey, writeKey } from "../../lib/storage";

export type ThemeMode = "system" | "light" | "dark";
const STORAGE_KEY = "orvalo-theme";

interface ThemeModeContext {
  mode: ThemeMode;
  setMode(mode: ThemeMode): void;
}

const Context = createContext<ThemeModeContext>({ mode: "light", setMode: () => {} });

export function useThemeMode(): ThemeModeContext {
  return useContext(Context);
}

function storedMode(): ThemeMode {
  const value = readKey(STORAGE_KEY);
  return value === "system" || value === "dark" ? value : "light";
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [mode, setModeState] = useState<ThemeMode>(storedMode);

  useEffect(() => {
    const media = window.matchMedia?.("(prefers-color-scheme: dark)");
    const apply = () => {
      const dark = mode === "dark" || (mode === "system" && media?.matches === true);
      const html = document.documentElement;
      const guard = document.createElement("style");
      guard.textContent = "*{transition:none!important}";
      document.head.appendChild(guard);
      html.classList.toggle("dark", dark);
      window.getComputedStyle(html).opacity;
      requestAnimationFrame(() => guard.remove());
    };
    apply();
    if (mode !== "system" || !media) return;
    media.addEventListener("change", apply);
    return () => media.removeEventListener("change", apply);
  }, [mode]);

  const setMode = (next: ThemeMode) => {
    writeKey(STORAGE_KEY, next);
    setModeState(next);
  };
  return <Context.Provider value={{ mode, setMode }}>{children}</Context.Provider>;
}
