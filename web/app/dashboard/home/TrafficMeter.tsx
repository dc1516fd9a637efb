// Remaining traffic, the next reset and the used-traffic bar. The countdown is recomputed every
// minute and whenever the window regains focus.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBranding } from "../../../lib/branding/BrandingProvider";
import { useCoreStore } from "../../../lib/core/core-store";
import { formatBytes, resetCountdown, usedTone, type Countdown } from "../../../lib/core/format";

export function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const tick = () => setNow(Date.now());
    const timer = window.setInterval(tick, 60_000);
    window.addEventListener("focus", tick);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", tick);
    };
  }, []);
  return now;
}

export function useCountdownText(countdown: Countdown | null): string | null {
  const { t, i18n } = useTranslation();
  if (!countdown) return null;
  switch (countdown.kind) {
    case "days":
      return t("core.meter.daysHours", { days: countdown.days, hours: countdown.hours });
    case "hours":
      return t("core.meter.hoursMinutes", { hours: countdown.hours, minutes: countdown.minutes });
    case "today":
      return t("core.meter.today");
    case "dayCount":
      try {
        return new Intl.NumberFormat(i18n.language, { style: "unit", unit: "day", unitDisplay: "long" }).format(countdown.days);
      } catch {
        return t("core.meter.dayCount", { days: countdown.days });
      }
  }
}

const BAR = { full: "bg-rose-500", warn: "bg-amber-500", ok: "bg-emerald-500" };

export function TrafficMeter() {
  const { t } = useTranslation();
  const traffic = useCoreStore((s) => s.traffic);
  const threshold = useBranding().trafficResetBannerThresholdPercent;
  const now = useNow();
  const countdown = useCountdownText(resetCountdown(traffic, now));
  if (!traffic && !countdown) return null;
  const percent = traffic?.usedPercent ?? null;
  return (
    <div data-testid="traffic-meter" className="space-y-2 rounded-xl bg-slate-50 p-3 text-sm dark:bg-slate-800/60">
      {traffic?.remaining !== null && traffic?.remaining !== undefined && (
        <div className="flex justify-between">
          <span className="text-slate-500">{t("core.meter.remaining")}</span>
          <span className="font-semibold">{formatBytes(traffic.remaining)}</span>
        </div>
      )}
      {countdown && (
        <div className="flex justify-between">
          <span className="text-slate-500">{t("core.meter.nextReset")}</span>
          <span data-testid="reset-countdown" className="font-semibold">{countdown}</span>
        </div>
      )}
      {percent !== null && (
        <div>
          <div className="flex justify-between text-xs">
            <span className="text-slate-500">{t("core.meter.used")}</span>
            <span>{Math.round(percent * 10) / 10}%</span>
          </div>
          <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-slate-200 dark:bg-slate-700">
            <div className={"h-full rounded-full " + BAR[usedTone(percent, threshold)]} style={{ width: percent + "%" }} />
          </div>
        </div>
      )}
    </div>
  );
}
