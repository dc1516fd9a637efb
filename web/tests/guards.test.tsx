import { act, cleanup, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nextProvider } from "react-i18next";
import { App } from "../app/App";
import { MiddlewareClient, setMiddlewareClient } from "../lib/api/middleware-client";
import { startI18n } from "../lib/i18n";
import { KEYS } from "../lib/storage";
import { resetPage } from "./setup-helpers";

let where = "";
function Probe() {
  where = useLocation().pathname;
  return null;
}

function renderAt(path: string) {
  const i18n = startI18n();
  return render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter initialEntries={[path]}>
        <App />
        <Routes>
          <Route path="*" element={<Probe />} />
        </Routes>
      </MemoryRouter>
    </I18nextProvider>,
  );
}

afterEach(cleanup);

beforeEach(() => {
  resetPage();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  // The branding provider asks the middleware; here it is never reachable.
  setMiddlewareClient(
    new MiddlewareClient(
      { middlewareUrl: "https://mw.test", mapToken: "a".repeat(48), crypto: { seed: 1, rounds: 8, blockSize: 256 } },
      { fetcher: async () => new Response("", { status: 503 }) },
    ),
  );
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as any;
});

describe("route guards", () => {
  it("shows the welcome page to a signed-out user", async () => {
    await act(async () => void renderAt("/"));
    expect(await screen.findByTestId("welcome-subtitle")).toHaveProperty("textContent", "Choose how to continue to Tesmo网络加速");
  });

  it("forwards a signed-in user from / to the dashboard", async () => {
    localStorage.setItem(KEYS.authData, "x");
    await act(async () => void renderAt("/"));
    expect(where).toBe("/dashboard/");
  });

  it("sends a signed-out user from the dashboard home to the sign-in page", async () => {
    await act(async () => void renderAt("/dashboard/"));
    expect(where).toBe("/login/");
  });

  it("sends a signed-in user from the sign-in page to the pending return path", async () => {
    localStorage.setItem(KEYS.authData, "x");
    await act(async () => void renderAt("/login/?guest_plan=12&guest_cycle=year_price"));
    expect(where).toBe("/dashboard/plan/");
  });

  it("shows the not-found page for unknown paths", async () => {
    await act(async () => void renderAt("/nowhere"));
    expect(screen.getByText("We can't find the page you're looking for.")).toBeTruthy();
    expect(screen.getByText("Back to Home")).toBeTruthy();
  });
});

describe("branding in the frame", () => {
  it("applies the demo overrides and follows their change event", async () => {
    localStorage.setItem(KEYS.demoPanelState, JSON.stringify({ primaryColor: "#ff0000", customizationCode: "aurora2A7kQ9" }));
    await act(async () => void renderAt("/"));
    const scope = document.querySelector<HTMLElement>("[style*='--brand-primary']")!;
    expect(scope.style.getPropertyValue("--brand-primary")).toBe("#ff0000");
    expect(scope.style.getPropertyValue("--brand-configured")).toBe("1");
    expect(screen.getByTestId("aurora-visual")).toBeTruthy();
    await act(async () => void window.dispatchEvent(new CustomEvent("OrvaloDemoPanelChange", { detail: { primaryColor: "#00ff00" } })));
    expect(scope.style.getPropertyValue("--brand-primary")).toBe("#00ff00");
    expect(screen.queryByTestId("aurora-visual")).toBeNull();
  });
});

