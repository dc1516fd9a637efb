// "Security status" and the one-line summary of the session.
import { useTranslation } from "react-i18next";
import { useCoreStore } from "../../../lib/core/core-store";
import { statusLineKeys, useDisplayPhase } from "./session-view";

const DOT = { connected: "bg-emerald-500", connecting: "bg-amber-500", disconnecting: "bg-amber-500", disconnected: "bg-rose-500" };

export function StatusLine() {
  const { t } = useTranslation();
  const phase = useDisplayPhase();
  const snapshot = useCoreStore((s) => s.snapshot);
  return (
    <p data-testid="status-line" className="flex items-center gap-2 text-sm text-slate-600 dark:text-slate-300">
      <span className={"h-2 w-2 shrink-0 rounded-full " + DOT[phase]} />
      {statusLineKeys(phase, snapshot).map((key) => t(key)).join(" · ")}
    </p>
  );
}

export function StatusBlock() {
  const { t } = useTranslation();
  const phase = useDisplayPhase();
  return (
    <div>
      <p className="text-xs uppercase tracking-wide text-slate-400">{t("core.status.heading")}</p>
      <p className="mt-1 text-xl font-bold">{t("core.phase." + phase)}</p>
      <div className="mt-1">
        <StatusLine />
      </div>
    </div>
  );
}
