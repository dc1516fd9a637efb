import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NotificationsMenu } from "../../app/dashboard/NotificationsMenu";
import { chooseLanguage } from "../../lib/i18n";
import { noticeText } from "../../lib/notices/notice-text";
import { markPopupShown, nextPopup, readShownPopupIds, toNotice, useNotices, type Notice } from "../../lib/notices/notices-store";
import { KEYS } from "../../lib/storage";
import { resetPage } from "../setup-helpers";

const notice = (id: string, popup: boolean, createdAt = 1_700_000_000): Notice => ({ id, title: "Notice " + id, content: "Body " + id, createdAt, popup });

function setWidth(width: number): void {
  Object.defineProperty(window, "innerWidth", { value: width, configurable: true, writable: true });
}

afterEach(cleanup);

beforeEach(async () => {
  resetPage();
  setWidth(1024);
  useNotices.setState({ status: "idle", notices: [], readIds: [] });
  await chooseLanguage("en-US");
});

describe("pop-up rules", () => {
  const list = [notice("3", false), notice("2", true), notice("1", true)];
  it.each([
    ["the newest pop-up on a wide window", [], 1024, "2"],
    ["the next one once the newest was shown", ["2"], 1024, "1"],
    ["nothing once all were shown", ["1", "2"], 1024, null],
    ["nothing on a narrow window", [], 767, null],
    ["exactly 768 px counts as wide", [], 768, "2"],
  ])("%s", (_, shown, width, expected) => {
    expect(nextPopup(list, shown, width)?.id ?? null).toBe(expected);
  });

  it("keeps the shown pop-ups in session storage only, and reads a damaged list as empty", () => {
    markPopupShown("7");
    markPopupShown("7");
    markPopupShown("9");
    expect(readShownPopupIds()).toEqual(["7", "9"]);
    expect(localStorage.getItem(KEYS.shownPopupNotices)).toBeNull();
    sessionStorage.setItem(KEYS.shownPopupNotices, "{not json");
    expect(readShownPopupIds()).toEqual([]);
  });
});

describe("notice text", () => {
  it("reduces an HTML body to its text with line breaks, dropping scripts and handlers", () => {
    const text = noticeText('<p>Two nodes:</p><ul><li>Osaka 1</li><li>Osaka 2</li></ul><p>Line<br>break <b>bold</b> &amp; more<img src="x" onerror="alert(1)"></p><script>alert(2)</script>');
    expect(text).toBe("Two nodes:\n• Osaka 1\n• Osaka 2\nLine\nbreak bold & more");
  });
  it.each([["plain text with\nits breaks"], ["a < b and c > d"], ["5 <3"]])("leaves %j as it is", (plain) => {
    expect(noticeText(plain)).toBe(plain);
  });
  it("is applied when a panel notice is read", () => {
    expect(toNotice({ id: 4, title: "T", content: "<p>a</p><p>b</p>" })!.content).toBe("a\nb");
  });
});

describe("notifications menu", () => {
  function loaded(notices: Notice[], readIds: string[] = []): void {
    useNotices.setState({ status: "loaded", notices, readIds });
  }

  it("pops up each pop-up notice once per window on a wide window, and marks it read when acknowledged", async () => {
    loaded([notice("3", false), notice("2", true), notice("1", true)]);
    const view = render(<NotificationsMenu />);
    expect((await screen.findByTestId("notice-popup")).textContent).toContain("Notice 2");
    expect(readShownPopupIds()).toEqual(["2"]);
    expect(screen.getByTestId("notifications-unread").textContent).toBe("3");
    fireEvent.click(screen.getByTestId("notice-popup-ok"));
    expect(JSON.parse(localStorage.getItem(KEYS.readNotices)!)).toEqual(["2"]);
    // The next pop-up follows.
    expect((await screen.findByTestId("notice-popup")).textContent).toContain("Notice 1");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByTestId("notifications-menu")).toBeNull();
    expect(readShownPopupIds()).toEqual(["2", "1"]);

    // Another screen of the same window: nothing pops up again.
    view.unmount();
    render(<NotificationsMenu />);
    await act(async () => {});
    expect(screen.queryByTestId("notifications-menu")).toBeNull();
  });

  it("never pops up on a narrow window, but lists the notices when opened", async () => {
    setWidth(500);
    localStorage.setItem(KEYS.readNotices, JSON.stringify(["1"]));
    loaded([notice("2", true), notice("1", false)], ["1"]);
    render(<NotificationsMenu />);
    await act(async () => {});
    expect(screen.queryByTestId("notifications-menu")).toBeNull();
    expect(readShownPopupIds()).toEqual([]);
    fireEvent.click(screen.getByTestId("notifications-button"));
    const entries = screen.getAllByTestId("notice-entry");
    expect(entries.map((e) => e.textContent)).toEqual([expect.stringContaining("Notice 2"), expect.stringContaining("Notice 1")]);
    expect(screen.getAllByTestId("notice-unread")).toHaveLength(1);
    fireEvent.click(entries[0]!);
    expect(screen.getByTestId("notice-dialog").textContent).toContain("Body 2");
    expect(useNotices.getState().readIds.sort()).toEqual(["1", "2"]);
    expect(screen.queryByTestId("notifications-unread")).toBeNull();
  });

  it("shows a failed load with Retry and an empty list as no announcements", async () => {
    useNotices.setState({ status: "failed" });
    const view = render(<NotificationsMenu />);
    fireEvent.click(screen.getByTestId("notifications-button"));
    expect(screen.getByText("Failed to load data")).toBeTruthy();
    view.unmount();
    loaded([]);
    render(<NotificationsMenu />);
    fireEvent.click(screen.getByTestId("notifications-button"));
    expect(screen.getByText("No announcements")).toBeTruthy();
  });
});
