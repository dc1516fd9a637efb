import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router";
import { chooseLanguage } from "../../lib/i18n";
import { resetPage } from "../setup-helpers";

// The history's requests go to a scripted commerce service.
const requests: string[] = [];
let answer: (path: string) => Record<string, unknown>;
vi.mock("../../lib/api/commerce", () => ({
  commerceRequest: async (path: string) => {
    requests.push(path);
    return answer(path);
  },
}));

const { CheckinsPage } = await import("../../app/dashboard/more/checkins/CheckinsPage");

const TODAY = "2026-01-15";
function history(month: string): Record<string, unknown> {
  return { month, first_month: "2025-11", claims: [{ id: "c1", business_day: month + "-03", status: "recorded" }], streak: 1, business_day: TODAY, timezone: "UTC" };
}

async function open(): Promise<void> {
  render(
    <MemoryRouter>
      <CheckinsPage />
    </MemoryRouter>,
  );
  await act(async () => {});
}

const month = () => screen.getByTestId("checkins-month").textContent;
const previous = () => screen.getByTestId("checkins-previous") as HTMLButtonElement;
const next = () => screen.getByTestId("checkins-next") as HTMLButtonElement;

afterEach(cleanup);
beforeEach(async () => {
  resetPage();
  requests.length = 0;
  await chooseLanguage("en-US");
});

describe("check-in history", () => {
  it("pages from the current month back to the first allowed one and no further", async () => {
    answer = (path) => history(new URLSearchParams(path.split("?")[1] ?? "").get("month") ?? "2026-01");
    await open();
    expect(month()).toBe("2026-01");
    expect(next().disabled).toBe(true);
    // Days after the business day cannot be chosen.
    const days = screen.getAllByRole("button").filter((b) => /^\d+$/.test(b.textContent ?? ""));
    expect(days.filter((b) => (b as HTMLButtonElement).disabled).map((b) => Number(b.textContent))).toEqual(Array.from({ length: 16 }, (_, i) => 16 + i));
    fireEvent.click(previous());
    await act(async () => {});
    fireEvent.click(previous());
    await act(async () => {});
    expect(month()).toBe("2025-11");
    expect(previous().disabled).toBe(true);
    fireEvent.click(previous());
    await act(async () => {});
    expect(requests).toEqual(["/checkins", "/checkins?month=2025-12", "/checkins?month=2025-11"]);
    expect(screen.getAllByRole("button").some((b) => b.textContent === "3" && b.title === "Checked in")).toBe(true);
  });

  it("asks once for the nearest allowed month when an answer names another, never in a loop", async () => {
    answer = () => history("2025-06");
    await open();
    expect(requests).toEqual(["/checkins", "/checkins?month=2025-11"]);
    expect(previous().disabled).toBe(true);
  });
});
