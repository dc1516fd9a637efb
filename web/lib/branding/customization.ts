// The customisation registry: a customisation code (12 letters and digits) names replacement
// components for named slots. One entry exists; it swaps the decorative visual of the welcome
// and sign-in pages for an animated aurora.
import type { ComponentType } from "react";
import { AuroraVisual } from "./AuroraVisual";
import type { AuthVisualProps } from "./AuthVisual";

export interface CustomizationSlots {
  "auth.visual"?: ComponentType<AuthVisualProps>;
}

export const AURORA_CODE = "aurora2A7kQ9";

const REGISTRY: Record<string, CustomizationSlots> = {
  [AURORA_CODE]: { "auth.visual": AuroraVisual },
};

export function customizationFor(code: string | null | undefined): CustomizationSlots {
  const key = (code ?? "").trim();
  if (!/^[A-Za-z0-9]{12}$/.test(key)) return {};
  return REGISTRY[key] ?? {};
}
