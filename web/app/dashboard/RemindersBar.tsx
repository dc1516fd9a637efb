import { X } from "lucide-react";
import { Link } from "react-router";
import { useTranslation } from "react-i18next";
import type { Reminder } from "../../lib/reminders/reminders";

const TONES: Record<Reminder["tone"], string> = {
  info: "border-sky-200 bg-sky-50 text-sky-900",
  warning: "border-amber-200 bg-amber-50 text-amber-900",
  danger: "border-red-200 bg-red-50 text-red-900",
};

export function RemindersBar({ reminders, dismiss }: { reminders: Reminder[]; dismiss(id: string): void }) {
  const { t } = useTranslation();
  if (reminders.length === 0) return null;
  return (
    <div className="flex flex-col gap-2 px-4 pt-4 md:px-8" data-testid="reminders">
      {reminders.map((r) => (
        <div key={r.id} className={"flex items-center gap-3 rounded-xl border px-4 py-2 text-sm " + TONES[r.tone]}>
          <div className="flex-1">
            <span className="font-medium">{t(r.textKey, r.values)}</span>
            {r.detail && <span className="ml-2 opacity-75">{r.detail}</span>}
          </div>
          <Link to={r.href} className="font-semibold underline-offset-4 hover:underline">
            {t(r.actionKey)}
          </Link>
          <button type="button" aria-label={t("common.actions.dismiss")} onClick={() => dismiss(r.id)}>
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}
