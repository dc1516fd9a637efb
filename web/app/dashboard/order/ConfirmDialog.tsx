// A small confirmation dialog shared by the account screens (cancel an order, close a ticket,
// reset the subscription address).
import { useTranslation } from "react-i18next";

export function ConfirmDialog({
  title,
  body,
  onConfirm,
  onCancel,
  busy,
}: {
  title: string;
  body: string;
  onConfirm(): void;
  onCancel(): void;
  busy?: boolean;
}) {
  const { t } = useTranslation();
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4" role="dialog" aria-modal="true" aria-label={title}>
      <div className="w-full max-w-sm rounded-2xl bg-white p-5 shadow-xl dark:bg-slate-900">
        <h2 className="text-lg font-semibold">{title}</h2>
        <p className="mt-2 text-sm text-slate-600 dark:text-slate-300">{body}</p>
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded-lg border border-slate-300 px-3 py-1.5 text-sm dark:border-slate-700" onClick={onCancel}>
            {t("common.actions.cancel")}
          </button>
          <button type="button" data-testid="confirm-dialog-ok" className="rounded-lg bg-red-600 px-3 py-1.5 text-sm font-medium text-white disabled:opacity-50" disabled={busy} onClick={onConfirm}>
            {t("common.actions.confirm")}
          </button>
        </div>
      </div>
    </div>
  );
}
