// The question the checkout asks before ordering a plan other than the one that is running: go
// on with the new plan, renew the running one instead (when the plan list still sells it), or
// keep things as they are. Plan names are panel text and are shown as text only.
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { BUTTON, PRIMARY } from "../account/ui";
import type { PlanConflict } from "./plan-logic";

export function PlanConflictDialog({
  conflict,
  planName,
  renewPath,
  busy,
  onContinue,
  onClose,
}: {
  conflict: PlanConflict;
  planName: string;
  renewPath: string | null;
  busy: boolean;
  onContinue(): void;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const current = conflict.currentName;
  const title = t("account.plans.conflict.title");
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4" role="dialog" aria-modal="true" aria-label={title} data-testid="plan-conflict-dialog">
      <div className="w-full max-w-lg rounded-2xl bg-white p-5 shadow-xl dark:bg-slate-900">
        <h2 className="text-lg font-semibold">{title}</h2>
        <p className="mt-2 text-sm text-slate-600 dark:text-slate-300">
          {current !== "" ? t("account.plans.conflict.body", { current, plan: planName }) : t("account.plans.conflict.bodyUnnamed", { plan: planName })}
        </p>
        <div className="mt-5 flex flex-col gap-2 sm:flex-row sm:flex-wrap sm:justify-end">
          <button type="button" className={BUTTON} data-testid="plan-conflict-keep" onClick={onClose}>
            {t("account.plans.conflict.keep")}
          </button>
          {renewPath ? (
            <Link to={renewPath} className={BUTTON + " text-center"} data-testid="plan-conflict-renew" onClick={onClose}>
              {current !== "" ? t("account.plans.conflict.renew", { current }) : t("account.plans.conflict.renewUnnamed")}
            </Link>
          ) : null}
          <button type="button" className={PRIMARY} data-testid="plan-conflict-continue" disabled={busy} onClick={onContinue}>
            {t("account.plans.conflict.continue")}
          </button>
        </div>
      </div>
    </div>
  );
}
