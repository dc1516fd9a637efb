// The branding record (`ThemeConfig`): built-in defaults, the deployment's theme (or the public
// build variables it publishes instead), and the demo overrides that win over both for a few
// fields. Colours are "#RRGGBB"; anything else is ignored with a console warning.

export type AuthVisual = "image" | "flickering-grid" | "interactive-grid";

export interface ThemeConfig {
  name: string;
  logoPath: string;
  logoLayout: "wide" | "icon-name";
  authVisual: AuthVisual;
  heroImage: string;
  flickeringGrid: { color: string; squareSize: number; gap: number; flickerChance: number; maxOpacity: number };
  interactiveGrid: { squareSize: number; columns: number; rows: number };
  buttonHoverHex: string | null;
  mobileMenuMode: "top" | "bottom";
  showHomeTrafficChart: boolean;
  showUsageDetails: boolean;
  showServerRate: boolean;
  trafficResetBannerThresholdPercent: number;
  enablePlanConflictDialog: boolean;
  primaryColor: string;
  recommendedPlanBackgroundColor: string;
  recommendedPlanTagColor: string;
  colorConfigured: boolean;
  customizationCode: string;
  isLoaded: boolean;
}

export const DEFAULT_BRAND_NAME = "Tesmo网络加速";

export const DEFAULT_THEME: ThemeConfig = {
  name: DEFAULT_BRAND_NAME,
  logoPath: "/logo.png",
  logoLayout: "icon-name",
  authVisual: "image",
  heroImage: "/auth-hero.svg",
  flickeringGrid: { color: "rgb(125, 211, 252)", squareSize: 4, gap: 8, flickerChance: 0.18, maxOpacity: 0.28 },
  interactiveGrid: { squareSize: 44, columns: 18, rows: 18 },
  buttonHoverHex: null,
  mobileMenuMode: "bottom",
  showHomeTrafficChart: true,
  // Usage details stay hidden until the deployment's theme says otherwise.
  showUsageDetails: false,
  showServerRate: true,
  trafficResetBannerThresholdPercent: 90,
  enablePlanConflictDialog: true,
  primaryColor: "#000000",
  recommendedPlanBackgroundColor: "#B8F3E5",
  recommendedPlanTagColor: "#16a34a",
  colorConfigured: false,
  customizationCode: "",
  isLoaded: false,
};

// "#RRGGBB" with a missing "#" added; null (and a warning) for anything else.
export function validHex(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  if (text === "") return null;
  const withHash = text.startsWith("#") ? text : "#" + text;
  if (/^#[0-9a-fA-F]{6}$/.test(withHash)) return withHash;
  console.warn(`[ThemeConfig] Ignored invalid HEX color "${value}". Expected #RRGGBB.`);
  return null;
}

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});
const str = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);
const bool = (v: unknown): boolean | null => (typeof v === "boolean" ? v : null);
const numIn = (v: unknown, min: number, max: number): number | null => {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) && n >= min && n <= max ? n : null;
};

// Applies the deployment's `theme` object field by field.
export function applyRemoteTheme(base: ThemeConfig, theme: unknown): ThemeConfig {
  const t = rec(theme);
  const auth = rec(t.auth);
  const next: ThemeConfig = { ...base, flickeringGrid: { ...base.flickeringGrid }, interactiveGrid: { ...base.interactiveGrid } };
  if (typeof t.brand_name === "string") next.name = t.brand_name.trim() || "Orvalo";
  next.logoPath = str(t.brand_logo) ?? next.logoPath;
  if (t.brand_logo_layout === "wide" || t.brand_logo_layout === "icon-name") next.logoLayout = t.brand_logo_layout;
  const primary = validHex(t.primary_color);
  if (primary) {
    next.primaryColor = primary;
    next.colorConfigured = true;
  }
  next.recommendedPlanBackgroundColor = validHex(t.recommended_plan_background_color) ?? next.recommendedPlanBackgroundColor;
  next.recommendedPlanTagColor = validHex(t.recommended_plan_tag_color) ?? next.recommendedPlanTagColor;
  next.buttonHoverHex = validHex(t.button_hover_hex) ?? next.buttonHoverHex;
  if (t.mobile_menu_mode === "top" || t.mobile_menu_mode === "bottom") next.mobileMenuMode = t.mobile_menu_mode;
  next.showHomeTrafficChart = bool(t.show_home_traffic_chart) ?? next.showHomeTrafficChart;
  next.showUsageDetails = bool(t.show_usage_details) ?? true;
  next.showServerRate = bool(t.show_server_rate) ?? next.showServerRate;
  next.trafficResetBannerThresholdPercent =
    numIn(t.traffic_reset_banner_threshold_percent, 1, 100) ?? next.trafficResetBannerThresholdPercent;
  if (auth.visual === "image" || auth.visual === "flickering-grid" || auth.visual === "interactive-grid") {
    next.authVisual = auth.visual;
  }
  next.heroImage = str(auth.hero_image) ?? next.heroImage;
  next.flickeringGrid.color = str(auth.grid_color) ?? next.flickeringGrid.color;
  next.flickeringGrid.squareSize = numIn(auth.grid_square_size, 1, 200) ?? next.flickeringGrid.squareSize;
  next.flickeringGrid.gap = numIn(auth.grid_gap, 0, 200) ?? next.flickeringGrid.gap;
  next.flickeringGrid.flickerChance = numIn(auth.flicker_chance, 0, 1) ?? next.flickeringGrid.flickerChance;
  next.flickeringGrid.maxOpacity = numIn(auth.max_opacity, 0, 1) ?? next.flickeringGrid.maxOpacity;
  next.interactiveGrid.squareSize = numIn(auth.interactive_grid_size, 1, 400) ?? next.interactiveGrid.squareSize;
  next.interactiveGrid.columns = numIn(auth.interactive_grid_columns, 1, 200) ?? next.interactiveGrid.columns;
  next.interactiveGrid.rows = numIn(auth.interactive_grid_rows, 1, 200) ?? next.interactiveGrid.rows;
  return next;
}

// A deployment that publishes no `theme` publishes its public build variables instead; they
// are read into the same shape.
export function themeFromEnv(env: unknown): Rec {
  const e = rec(env);
  const pick = (...names: string[]) => {
    for (const name of names) if (e[name] !== undefined) return e[name];
    return undefined;
  };
  return {
    brand_name: pick("BRAND_NAME", "NEXT_PUBLIC_BRAND_NAME"),
    brand_logo: pick("BRAND_LOGO", "NEXT_PUBLIC_BRAND_LOGO"),
    brand_logo_layout: pick("BRAND_LOGO_LAYOUT", "NEXT_PUBLIC_BRAND_LOGO_LAYOUT"),
    primary_color: pick("PRIMARY_COLOR", "NEXT_PUBLIC_PRIMARY_COLOR"),
    recommended_plan_background_color: pick("RECOMMENDED_PLAN_BACKGROUND_COLOR"),
    recommended_plan_tag_color: pick("RECOMMENDED_PLAN_TAG_COLOR"),
    button_hover_hex: pick("BUTTON_HOVER_HEX"),
    auth: {
      visual: pick("AUTH_VISUAL"),
      hero_image: pick("AUTH_HERO_IMAGE"),
      grid_color: pick("AUTH_GRID_COLOR"),
      grid_square_size: pick("AUTH_GRID_SQUARE_SIZE"),
      grid_gap: pick("AUTH_GRID_GAP"),
      flicker_chance: pick("AUTH_FLICKER_CHANCE"),
      max_opacity: pick("AUTH_MAX_OPACITY"),
      interactive_grid_size: pick("AUTH_INTERACTIVE_GRID_SIZE"),
      interactive_grid_columns: pick("AUTH_INTERACTIVE_GRID_COLUMNS"),
      interactive_grid_rows: pick("AUTH_INTERACTIVE_GRID_ROWS"),
    },
  };
}

// The demo overrides win for the menu mode, home chart, usage details, plan-conflict dialog,
// the three colours and the customisation code.
export function applyDemoOverrides(base: ThemeConfig, overrides: Rec): ThemeConfig {
  const next = { ...base };
  if (overrides.mobileMenuMode === "top" || overrides.mobileMenuMode === "bottom") next.mobileMenuMode = overrides.mobileMenuMode;
  next.showHomeTrafficChart = bool(overrides.showHomeTrafficChart) ?? next.showHomeTrafficChart;
  next.showUsageDetails = bool(overrides.showUsageDetails) ?? next.showUsageDetails;
  next.enablePlanConflictDialog = bool(overrides.enablePlanConflictDialog) ?? next.enablePlanConflictDialog;
  const primary = overrides.primaryColor === undefined ? null : validHex(overrides.primaryColor);
  if (primary) {
    next.primaryColor = primary;
    next.colorConfigured = true;
  }
  if (overrides.recommendedPlanBackgroundColor !== undefined) {
    next.recommendedPlanBackgroundColor = validHex(overrides.recommendedPlanBackgroundColor) ?? next.recommendedPlanBackgroundColor;
  }
  if (overrides.recommendedPlanTagColor !== undefined) {
    next.recommendedPlanTagColor = validHex(overrides.recommendedPlanTagColor) ?? next.recommendedPlanTagColor;
  }
  if (typeof overrides.customizationCode === "string") next.customizationCode = overrides.customizationCode.trim();
  return next;
}

// The custom properties the style sheet reads.
export function brandStyle(theme: ThemeConfig): Record<string, string> {
  const style: Record<string, string> = {
    "--brand-primary": theme.primaryColor,
    "--brand-primary-fill": theme.primaryColor,
    "--brand-recommended-bg": theme.recommendedPlanBackgroundColor,
    "--brand-recommended-tag": theme.recommendedPlanTagColor,
  };
  if (theme.buttonHoverHex) style["--brand-button-hover"] = theme.buttonHoverHex;
  if (theme.colorConfigured) style["--brand-configured"] = "1";
  return style;
}
