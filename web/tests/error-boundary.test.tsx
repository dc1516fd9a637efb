import { act, cleanup, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useNavigate } from "react-router";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ScreenBoundary } from "../app/frame/ErrorBoundary";
import { startI18n } from "../lib/i18n";

afterEach(cleanup);

function Broken(): never {
  throw new Error("malformed answer");
}

let go: (path: string) => void = () => {};
function Nav() {
  const navigate = useNavigate();
  go = (path) => void navigate(path);
  return null;
}

describe("screen error boundary", () => {
  it("shows fixed copy instead of a blank window and recovers on the next route", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <I18nextProvider i18n={startI18n()}>
        <MemoryRouter initialEntries={["/broken"]}>
          <Nav />
          <ScreenBoundary>
            <Routes>
              <Route path="/broken" element={<Broken />} />
              <Route path="/fine" element={<p>fine</p>} />
            </Routes>
          </ScreenBoundary>
        </MemoryRouter>
      </I18nextProvider>,
    );
    expect(screen.getByRole("alert").textContent).toContain("Operation failed. Technical details are available in the console.");
    await act(async () => go("/fine"));
    expect(screen.getByText("fine")).toBeTruthy();
    error.mockRestore();
  });
});
