// The header's notifications menu: a bell with the unread count, opening the list of service
// notices (title, short date, excerpt, unread mark); opening an entry marks it read and shows it
// whole. On wide windows a pop-up notice not yet shown in this window opens the menu by itself,
// showing that notice on top; it counts as shown as soon as it appears, so a reload or another
// screen of the same window never shows it again.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Bell } from "lucide-react";
import { markPopupShown, nextPopup, readShownPopupIds, unreadCount, useNotices, type Notice } from "../../lib/notices/notices-store";
import { BUTTON } from "./account/ui";
import { NoticeDialog, NoticeEntry, noticeDate } from "./notices/NoticeViews";

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const update = () => setWidth(window.innerWidth);
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return width;
}

export function NotificationsMenu() {
  const { t, i18n } = useTranslation();
  const { status, notices, readIds, load, markRead } = useNotices();
  const [open, setOpen] = useState(false);
  const [popup, setPopup] = useState<Notice | null>(null);
  const [reading, setReading] = useState<Notice | null>(null);
  const width = useWindowWidth();
  const root = useRef<HTMLDivElement>(null);
  const unread = unreadCount(notices, readIds);
  const read = new Set(readIds);

  // The next pop-up, once the notices are in and nothing else is being shown.
  useEffect(() => {
    if (status !== "loaded" || popup || reading) return;
    const next = nextPopup(notices, readShownPopupIds(), width);
    if (!next) return;
    markPopupShown(next.id);
    setPopup(next);
    setOpen(true);
  }, [status, notices, width, popup, reading]);

  // A click outside or Escape closes the menu (a pop-up counts as seen then, too).
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  });

  function close() {
    setOpen(false);
    setPopup(null);
  }

  const show = (notice: Notice) => {
    markRead(notice.id);
    close();
    setReading(notice);
  };

  const acknowledge = (notice: Notice) => {
    markRead(notice.id);
    close();
  };

  const retry = () => {
    useNotices.setState({ status: "idle" });
    void load();
  };

  const title = t("account.more.notifications");
  return (
    <div className="relative" ref={root}>
      <button
        type="button"
        className="relative rounded-lg p-1 hover:bg-slate-100 dark:hover:bg-slate-800"
        aria-label={unread > 0 ? title + " · " + t("account.more.unreadCount", { count: unread }) : title}
        aria-expanded={open}
        data-testid="notifications-button"
        onClick={() => (open ? close() : setOpen(true))}
      >
        <Bell className="h-6 w-6" aria-hidden="true" />
        {unread > 0 ? (
          <span data-testid="notifications-unread" className="absolute -right-0.5 -top-0.5 min-w-4 rounded-full bg-red-500 px-1 text-center text-[10px] font-semibold leading-4 text-white">
            {unread > 9 ? "9+" : unread}
          </span>
        ) : null}
      </button>
      {open ? (
        <div
          role="dialog"
          aria-label={title}
          data-testid="notifications-menu"
          className="fixed inset-x-3 top-14 z-30 flex max-h-[70vh] flex-col gap-2 overflow-y-auto rounded-xl border border-slate-200 bg-white p-3 shadow-lg md:absolute md:inset-x-auto md:right-0 md:top-full md:mt-2 md:w-80 dark:border-slate-800 dark:bg-slate-900"
        >
          <div className="px-1">
            <p className="text-sm font-semibold">{title}</p>
            <p className="text-xs text-slate-500">{t("account.more.notificationsHint")}</p>
          </div>
          {popup ? (
            <div className="rounded-lg border border-amber-300 bg-amber-50 p-3 dark:border-amber-700 dark:bg-amber-950/40" data-testid="notice-popup">
              <p className="text-xs font-semibold uppercase tracking-wide text-amber-700 dark:text-amber-300">{t("account.more.popup")}</p>
              <p className="mt-1 text-sm font-semibold">{popup.title}</p>
              <p className="text-xs text-slate-500">{noticeDate(popup, i18n.language)}</p>
              <p className="mt-2 line-clamp-6 whitespace-pre-wrap break-words text-sm">{popup.content}</p>
              <div className="mt-3 flex justify-end gap-2">
                <button type="button" className={BUTTON} onClick={() => show(popup)}>{t("account.more.readMore")}</button>
                <button type="button" className={BUTTON} data-testid="notice-popup-ok" onClick={() => acknowledge(popup)}>{t("common.actions.gotIt")}</button>
              </div>
            </div>
          ) : null}
          {status === "failed" ? (
            <div className="flex items-center gap-3 px-1 text-sm">
              <span>{t("account.profile.loadFailed")}</span>
              <button type="button" className={BUTTON} onClick={retry}>{t("common.actions.retry")}</button>
            </div>
          ) : status === "loaded" && notices.length === 0 ? (
            <p className="px-1 text-sm text-slate-500">{t("account.more.noAnnouncements")}</p>
          ) : status !== "loaded" ? (
            <div className="h-12 animate-pulse rounded-lg bg-slate-100 dark:bg-slate-800" />
          ) : (
            <ul className="flex flex-col gap-1">
              {notices
                .filter((n) => n.id !== popup?.id)
                .map((n) => (
                  <li key={n.id}>
                    <NoticeEntry notice={n} unread={!read.has(n.id)} onOpen={() => show(n)} />
                  </li>
                ))}
            </ul>
          )}
        </div>
      ) : null}
      {reading ? <NoticeDialog notice={reading} onClose={() => setReading(null)} /> : null}
    </div>
  );
}
