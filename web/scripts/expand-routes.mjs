// Writes one pre-rendered entry page per route (dist/<route>/index.html) and a 404 page, so a
// server that maps paths to files (the native shell) finds every route of the interface.
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "dist");
const routes = JSON.parse(readFileSync(join(root, "app", "route-paths.json"), "utf8"));
const entry = join(dist, "index.html");
for (const route of routes) {
  if (route === "/") continue;
  const dir = join(dist, ...route.split("/").filter(Boolean));
  mkdirSync(dir, { recursive: true });
  copyFileSync(entry, join(dir, "index.html"));
}
copyFileSync(entry, join(dist, "404.html"));
