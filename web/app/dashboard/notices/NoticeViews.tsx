// The pieces every list of service notices shares (the More hub's panel and the header's
// notifications menu): one entry with its title, short date, two-line excerpt and unread mark,
// and the dialog that shows a whole notice. Notice texts are panel text: they are rendered as
// text nodes only (line breaks kept), never as markup.
import { useTranslation } from "react-i18next";
import type { Notice } from "../../../lib/notices/notices-store";
import { BUTTON } from "../account/ui";

export function noticeDate(notice: Notice, language: string): string {
  if (notice.createdAt <= 0) return "";
  return new Date(notice.createdAt * 1000).toLocaleDateString(language, { month: "short", day: "numeric" });
}

export function NoticeEntry({ notice, unread, onOpen }: { notice: Notice; unread: boolean; onOpen(): void }) {
  const { i18n } = useTranslation();
  return (
    <button
      type="button"
      data-testid="notice-entry"
      className="flex w-full flex-col items-start gap-0.5 rounded-lg px-2 py-1.5 text-left hover:bg-slate-50 dark:hover:bg-slate-800"
      onClick={onOpen}
    >
      <span className="flex w-full items-center gap-2 text-sm font-medium">
        {unread ? <span className="h-2 w-2 shrink-0 rounded-full bg-red-500" data-testid="notice-unread" /> : null}
        <span className="min-w-0 truncate">{notice.title}</span>
        <span className="ml-auto shrink-0 text-xs font-normal text-slate-500">{noticeDate(notice, i18n.language)}</span>
      </span>
      <span className="line-clamp-2 text-xs text-slate-500">{notice.content}</span>
    </button>
  );
}

export function NoticeDialog({ notice, onClose }: { notice: Notice; onClose(): void }) {
  const { t, i18n } = useTranslation();
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4" role="dialog" aria-modal="true" aria-label={notice.title} data-testid="notice-dialog">
      <div className="max-h-[80vh] w-full max-w-lg overflow-y-auto rounded-2xl bg-white p-5 shadow-xl dark:bg-slate-900">
        <h2 className="text-lg font-semibold">{notice.title}</h2>
        <p className="text-xs text-slate-500">{noticeDate(notice, i18n.language)}</p>
        <p className="mt-3 whitespace-pre-wrap break-words text-sm">{notice.content}</p>
        <div className="mt-4 flex justify-end">
          <button type="button" className={BUTTON} onClick={onClose}>{t("common.actions.gotIt")}</button>
        </div>
      </div>
    </div>
  );
}
