// Provides the branding record to the page. It starts with the defaults, loads the deployment's
// theme once the panel client has initialised, and follows the demo overrides (their window
// event and storage changes from other windows). The brand colours are published as custom
// properties on a wrapping element.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { middlewareClient } from "../api/middleware-client";
import { EVENTS } from "../events";
import { KEYS, readDemoOverrides } from "../storage";
import { customizationFor, type CustomizationSlots } from "./customization";
import { applyDemoOverrides, applyRemoteTheme, brandStyle, DEFAULT_THEME, themeFromEnv, type ThemeConfig } from "./theme-config";

const BrandingContext = createContext<ThemeConfig>(DEFAULT_THEME);
const CustomizationContext = createContext<CustomizationSlots>({});

export function useBranding(): ThemeConfig {
  return useContext(BrandingContext);
}

export function useCustomization(): CustomizationSlots {
  return useContext(CustomizationContext);
}

async function loadTheme(): Promise<ThemeConfig> {
  const client = middlewareClient();
  try {
    await client.init();
    if (!client.initialized) throw new Error("panel client not initialised");
    const remote = client.themeConfig ?? themeFromEnv(client.envConfig);
    const theme = applyRemoteTheme(DEFAULT_THEME, remote);
    return {
      ...theme,
      enablePlanConflictDialog: client.enablePlanConflictDialog,
      customizationCode: client.customizationCode.trim(),
      isLoaded: true,
    };
  } catch (error) {
    console.warn("[ThemeConfig] Failed to load remote config, using defaults:", error);
    return { ...DEFAULT_THEME, isLoaded: true };
  }
}

export function BrandingProvider({ children }: { children: ReactNode }) {
  const [base, setBase] = useState<ThemeConfig>(DEFAULT_THEME);
  const [overrides, setOverrides] = useState<Record<string, unknown>>(() => readDemoOverrides());

  useEffect(() => {
    let live = true;
    void loadTheme().then((theme) => {
      if (live) setBase(theme);
    });
    const onChange = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      setOverrides(detail && typeof detail === "object" && !Array.isArray(detail) ? detail : readDemoOverrides());
    };
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === KEYS.demoPanelState) setOverrides(readDemoOverrides());
    };
    window.addEventListener(EVENTS.demoPanelChange, onChange);
    window.addEventListener("storage", onStorage);
    return () => {
      live = false;
      window.removeEventListener(EVENTS.demoPanelChange, onChange);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  const theme = useMemo(() => applyDemoOverrides(base, overrides), [base, overrides]);
  const slots = useMemo(() => customizationFor(theme.customizationCode), [theme.customizationCode]);

  useEffect(() => {
    document.title = theme.name;
  }, [theme.name]);

  return (
    <BrandingContext.Provider value={theme}>
      <div style={brandStyle(theme) as React.CSSProperties} className="contents">
        <CustomizationContext.Provider value={slots}>{children}</CustomizationContext.Provider>
      </div>
    </BrandingContext.Provider>
  );
}
