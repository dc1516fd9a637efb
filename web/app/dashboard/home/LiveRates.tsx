// The live upload and download card of the simple layout, with sparklines of the history.
import { ArrowDown, ArrowUp } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useCoreStore } from "../../../lib/core/core-store";
import { formatRate } from "../../../lib/core/format";
import { Sparkline } from "./Sparkline";

export function LiveRates({ sparklines = true }: { sparklines?: boolean }) {
  const { t } = useTranslation();
  const upload = useCoreStore((s) => s.snapshot.upload);
  const download = useCoreStore((s) => s.snapshot.download);
  const history = useCoreStore((s) => s.history);
  return (
    <div data-testid="live-rates" className="grid grid-cols-2 gap-3">
      {[
        { key: "upload", value: upload, Icon: ArrowUp, color: "#0ea5e9", series: history.map((h) => h.upload) },
        { key: "download", value: download, Icon: ArrowDown, color: "#10b981", series: history.map((h) => h.download) },
      ].map(({ key, value, Icon, color, series }) => (
        <div key={key} className="rounded-xl bg-white/80 p-3 shadow-sm backdrop-blur dark:bg-slate-900/80">
          <p className="flex items-center gap-1 text-xs text-slate-500">
            <Icon className="h-3.5 w-3.5" style={{ color }} />
            {t("core.rates." + key)}
          </p>
          <p className="text-base font-semibold">{formatRate(value)}</p>
          {sparklines && <Sparkline values={series} color={color} height={28} />}
        </div>
      ))}
    </div>
  );
}
