// Entry of the page: checks the deployment configuration, starts the languages and mounts the
// application. A map token of the wrong form stops the interface here.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { loadDeploymentConfig } from "../lib/api/deployment";
import { startI18n } from "../lib/i18n";
import { App } from "./App";
import "./styles.css";

const root = createRoot(document.getElementById("root")!);
let stopped: string | null = null;
try {
  loadDeploymentConfig();
} catch (error) {
  stopped = error instanceof Error ? error.message : String(error);
}

if (stopped) {
  root.render(<pre style={{ padding: 24 }}>{stopped}</pre>);
} else {
  startI18n();
  root.render(
    <StrictMode>
      <BrowserRouter>
        <App />
      </BrowserRouter>
    </StrictMode>,
  );
}
