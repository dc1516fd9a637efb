import { afterEach, describe, expect, it, vi } from "vitest";
import { applyDemoOverrides, applyRemoteTheme, brandStyle, DEFAULT_THEME, themeFromEnv, validHex } from "../lib/branding/theme-config";
import { customizationFor, AURORA_CODE } from "../lib/branding/customization";

afterEach(() => vi.restoreAllMocks());

describe("ThemeConfig", () => {
  it("accepts #RRGGBB, adds a missing # and warns about anything else", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(validHex("#A1b2C3")).toBe("#A1b2C3");
    expect(validHex("a1b2c3")).toBe("#a1b2c3");
    expect(validHex("#abc")).toBeNull();
    expect(warn).toHaveBeenCalledWith('[ThemeConfig] Ignored invalid HEX color "#abc". Expected #RRGGBB.');
  });

  it("replaces defaults field by field from the deployment theme and keeps them for bad values", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const theme = applyRemoteTheme(DEFAULT_THEME, {
      brand_name: "Demo",
      primary_color: "ff0000",
      recommended_plan_tag_color: "red",
      mobile_menu_mode: "top",
      traffic_reset_banner_threshold_percent: 150,
      auth: { visual: "flickering-grid", grid_gap: 3 },
    });
    expect(theme).toMatchObject({
      name: "Demo",
      primaryColor: "#ff0000",
      colorConfigured: true,
      recommendedPlanTagColor: "#16a34a",
      mobileMenuMode: "top",
      trafficResetBannerThresholdPercent: 90,
      authVisual: "flickering-grid",
      showUsageDetails: true,
    });
    expect(theme.flickeringGrid).toMatchObject({ gap: 3, squareSize: 4 });
    expect(applyRemoteTheme(DEFAULT_THEME, { brand_name: "  " }).name).toBe("Orvalo");
    expect(DEFAULT_THEME.name).toBe("Tesmo网络加速");
  });

  it("reads public build variables when the deployment has no theme", () => {
    const theme = applyRemoteTheme(DEFAULT_THEME, themeFromEnv({ BRAND_NAME: "Env", PRIMARY_COLOR: "#123456", AUTH_VISUAL: "interactive-grid" }));
    expect(theme).toMatchObject({ name: "Env", primaryColor: "#123456", authVisual: "interactive-grid" });
  });

  it("lets the demo overrides win for their fields only", () => {
    const remote = applyRemoteTheme(DEFAULT_THEME, { brand_name: "R", primary_color: "#111111", mobile_menu_mode: "top" });
    const theme = applyDemoOverrides(remote, { mobileMenuMode: "bottom", primaryColor: "#222222", showUsageDetails: false, brandName: "ignored" });
    expect(theme).toMatchObject({ name: "R", mobileMenuMode: "bottom", primaryColor: "#222222", showUsageDetails: false });
  });

  it("publishes the brand colour as custom properties", () => {
    expect(brandStyle(DEFAULT_THEME)["--brand-configured"]).toBeUndefined();
    const style = brandStyle(applyRemoteTheme(DEFAULT_THEME, { primary_color: "#0000ff" }));
    expect(style).toMatchObject({ "--brand-primary": "#0000ff", "--brand-primary-fill": "#0000ff", "--brand-configured": "1" });
  });

  it("has one customisation entry, reached only by its exact code", () => {
    expect(customizationFor(AURORA_CODE)["auth.visual"]).toBeTypeOf("function");
    expect(customizationFor(" " + AURORA_CODE + " ")["auth.visual"]).toBeTypeOf("function");
    expect(customizationFor("aurora2A7kQ8")).toEqual({});
    expect(customizationFor("")).toEqual({});
  });
});
