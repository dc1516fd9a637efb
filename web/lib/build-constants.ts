// The deployment settings fixed when the pages were built (see build-settings.ts).
import type { BuildSettings } from "../build-settings";

declare const __ORVALO_BUILD__: BuildSettings;

export const BUILD: BuildSettings = __ORVALO_BUILD__;
export const APP_VERSION = "2.1.2";
