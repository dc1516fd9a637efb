// Service notices for the page's lifetime: loaded once (not again while loading or loaded),
// with the read marks kept in local storage. The dashboard's "More" item shows a dot while any
// notice is unread.
import { create } from "zustand";
import { fetchNotices } from "../api/panel-api";
import { markNoticeRead, readNoticeIds } from "../storage";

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
    content: typeof raw.content === "string" ? raw.content : "",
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
