import { useBranding } from "../../../lib/branding/BrandingProvider";
import { NotFoundPage } from "../../not-found/NotFoundPage";
import { ScreenFrame } from "../ScreenFrame";

// Usage details exist only where the branding allows them.
export function UsagePage() {
  const theme = useBranding();
  if (!theme.showUsageDetails) return theme.isLoaded ? <NotFoundPage /> : null;
  return <ScreenFrame titleKey="dashboard.screens.usage" />;
}
