// The real-browser checks, run after the unit tests by `npm test`.
import { defineConfig } from "vitest/config";
import { readBuildSettings } from "./build-settings.ts";

export default defineConfig({
  define: { __ORVALO_BUILD__: JSON.stringify(readBuildSettings(process.env)) },
  test: {
    environment: "node",
    include: ["tests/browser/**/*.browser.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
