import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { readBuildSettings } from "./build-settings.ts";

const settings = readBuildSettings(process.env);

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __ORVALO_BUILD__: JSON.stringify(settings),
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false, chunkSizeWarningLimit: 1200 },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    setupFiles: ["tests/setup.ts"],
    testTimeout: 20000,
  },
});
