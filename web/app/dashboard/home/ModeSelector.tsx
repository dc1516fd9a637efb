// Rules / Global / Direct.
import { useTranslation } from "react-i18next";
import { useCoreStore } from "../../../lib/core/core-store";

const MODES = ["rule", "global", "direct"] as const;

export function ModeSelector() {
  const { t } = useTranslation();
  const mode = useCoreStore((s) => s.snapshot.mode);
  const busy = useCoreStore((s) => s.busy);
  return (
    <div role="radiogroup" aria-label={t("core.mode.label")} className="grid grid-cols-3 gap-1 rounded-xl bg-slate-100 p-1 dark:bg-slate-800">
      {MODES.map((m) => (
        <button
          key={m}
          type="button"
          role="radio"
          aria-checked={mode === m}
          disabled={busy}
          onClick={() => mode !== m && void useCoreStore.getState().mode(m)}
          className={
            "rounded-lg py-1.5 text-sm transition disabled:opacity-60 " +
            (mode === m ? "bg-white font-semibold shadow dark:bg-slate-950" : "text-slate-500")
          }
        >
          {t("core.mode." + m)}
        </button>
      ))}
    </div>
  );
}
