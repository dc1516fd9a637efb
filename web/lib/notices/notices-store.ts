// Service notices for the page's lifetime: loaded once (not again while loading or loaded),
// with the read marks kept in local storage. The dashboard's "More" item shows a dot while any
// notice is unread. Pop-up notices (the `popup` flag or the "弹窗" tag) open the header's
// notifications menu by themselves on wide windows, each at most once per window life: the ones
// already shown are listed in session storage, which lives exactly as long as the window.
import { create } from "zustand";
import { fetchNotices } from "../api/panel-api";
import { KEYS, markNoticeRead, readKey, readNoticeIds, writeKey } from "../storage";
import { noticeText } from "./notice-text";

export interface Notice {
  id: string;
  title: string;
  content: string;
  createdAt: number;
  popup: boolean;
}

type Rec = Record<string, unknown>;

export function toNotice(raw: Rec): Notice | null {
  if (raw.id === undefined || raw.id === null) return null;
  const tags = Array.isArray(raw.tags) ? raw.tags : [];
  const created = typeof raw.created_at === "number" ? raw.created_at : Number(raw.created_at);
  return {
    id: String(raw.id),
    title: typeof raw.title === "string" ? raw.title : "",
    content: typeof raw.content === "string" ? noticeText(raw.content) : "",
    createdAt: Number.isFinite(created) ? (created >= 100000000000 ? Math.floor(created / 1000) : created) : 0,
    popup: raw.popup === true || tags.some((t) => typeof t === "string" && t.trim() === "弹窗"),
  };
}

interface NoticesState {
  status: "idle" | "loading" | "loaded" | "failed";
  notices: Notice[];
  readIds: string[];
  load(): Promise<void>;
  markRead(id: string): void;
}

export const useNotices = create<NoticesState>()((set, get) => ({
  status: "idle",
  notices: [],
  readIds: [],
  load: async () => {
    const { status } = get();
    if (status === "loading" || status === "loaded") return;
    set({ status: "loading", readIds: readNoticeIds() });
    try {
      const list = (await fetchNotices()).flatMap((n) => {
        const notice = toNotice(n);
        return notice ? [notice] : [];
      });
      list.sort((a, b) => b.createdAt - a.createdAt);
      set({ status: "loaded", notices: list });
    } catch {
      set({ status: "failed" });
    }
  },
  markRead: (id) => {
    markNoticeRead(id);
    set({ readIds: readNoticeIds() });
  },
}));

export function unreadCount(notices: Notice[], readIds: string[]): number {
  const read = new Set(readIds);
  return notices.filter((n) => !read.has(n.id)).length;
}

// Pop-ups appear only on windows at least this wide; narrow windows list the notices instead.
export const POPUP_MIN_WIDTH = 768;

export function readShownPopupIds(): string[] {
  const text = readKey(KEYS.shownPopupNotices, "session");
  if (text === null) return [];
  try {
    const value = JSON.parse(text) as unknown;
    return Array.isArray(value) ? value.map((id) => String(id)) : [];
  } catch {
    return [];
  }
}

export function markPopupShown(id: string): void {
  const ids = new Set(readShownPopupIds());
  ids.add(id);
  writeKey(KEYS.shownPopupNotices, JSON.stringify([...ids]), "session");
}

// The notice to pop up now: the newest pop-up notice not yet shown in this window, and only on a
// wide window. `notices` are newest first, as the store keeps them.
export function nextPopup(notices: Notice[], shownIds: string[], windowWidth: number): Notice | null {
  if (windowWidth < POPUP_MIN_WIDTH) return null;
  const shown = new Set(shownIds);
  return notices.find((n) => n.popup && !shown.has(n.id)) ?? null;
}
