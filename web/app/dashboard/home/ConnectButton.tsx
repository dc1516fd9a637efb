// The connect button: its label follows the display phase, its colour the state; pressing it
// runs the store's connect or disconnect flow.
import { Loader2, Power } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useCoreStore } from "../../../lib/core/core-store";
import { isTransitional, useDisplayPhase } from "./session-view";

const TONES = {
  connected: "bg-emerald-500 hover:bg-emerald-600",
  connecting: "bg-amber-500",
  disconnecting: "bg-amber-500",
  disconnected: "bg-rose-500 hover:bg-rose-600",
};

export function ConnectButton({ compact = false, asAction = true }: { compact?: boolean; asAction?: boolean }) {
  const { t } = useTranslation();
  const phase = useDisplayPhase();
  const busy = useCoreStore((s) => s.busy);
  const transitional = isTransitional(phase);
  const label = phase === "disconnected" && asAction ? t("core.phase.connect") : t("core.phase." + phase);
  return (
    <button
      type="button"
      data-testid="connect-button"
      data-phase={phase}
      disabled={busy || transitional}
      onClick={() => void useCoreStore.getState().toggle()}
      className={
        "flex w-full items-center justify-center gap-2 rounded-2xl font-semibold text-white shadow-lg transition disabled:cursor-not-allowed " +
        (compact ? "py-2.5 text-sm " : "py-3.5 text-base ") +
        TONES[phase] +
        (busy && !transitional ? " opacity-70" : "")
      }
    >
      {transitional ? <Loader2 className="h-5 w-5 animate-spin" /> : <Power className="h-5 w-5" />}
      {label}
    </button>
  );
}
