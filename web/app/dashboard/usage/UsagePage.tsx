// Usage details (`/dashboard/usage/`), only when the branding allows them: the subscription's
// traffic summary with the home screen's reset countdown (recomputed every minute and on focus),
// and the traffic log of the last 30 days.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { getSubscribe, getTrafficLog } from "../../../lib/api/panel-api";
import { useBranding } from "../../../lib/branding/BrandingProvider";
import { resetCountdown } from "../../../lib/core/format";
import { useCountdownText, useNow } from "../home/TrafficMeter";
import { NotFoundPage } from "../../not-found/NotFoundPage";
import { BUTTON, CARD, formatBytes, formatDate, mappedOr, type Rec } from "../account/ui";
import { UsageBar } from "../profile/ProfilePage";
import { deducted, multiplierOf, newestFirst } from "./usage-logic";

export function UsagePage() {
  const { t, i18n } = useTranslation();
  const branding = useBranding();
  const [sub, setSub] = useState<Rec | null>(null);
  const [log, setLog] = useState<Rec[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const generation = useRef(0);
  const now = useNow();
  const countdown = useCountdownText(sub ? resetCountdown({ next_reset_at: sub.next_reset_at, reset_day: sub.reset_day, expired_at: sub.expired_at }, now) : null);

  const load = () => {
    const mine = ++generation.current;
    setFailed(null);
    Promise.all([getSubscribe(), getTrafficLog()])
      .then(([s, l]) => {
        if (mine !== generation.current) return;
        setSub(s as Rec);
        setLog(newestFirst(l.filter((r): r is Rec => !!r && typeof r === "object")));
      })
      .catch((e) => {
        if (mine === generation.current) setFailed(mappedOr(e, t("account.profile.loadFailed")));
      });
  };
  useEffect(load, []);

  if (branding.isLoaded && !branding.showUsageDetails) return <NotFoundPage />;
  const threshold = Math.min(100, Math.max(1, Number(branding.trafficResetBannerThresholdPercent) || 90));
  const up = Number(sub?.u) || 0;
  const down = Number(sub?.d) || 0;
  const total = Number(sub?.transfer_enable) || 0;
  // The log's figures after the date, the multiplier only where the branding shows it.
  const columns: { key: string; label: string; value(row: Rec): string }[] = [
    { key: "u", label: t("account.usage.actualUpload"), value: (row) => formatBytes(row.u) },
    { key: "d", label: t("account.usage.actualDownload"), value: (row) => formatBytes(row.d) },
    ...(branding.showServerRate ? [{ key: "rate", label: t("account.usage.multiplier"), value: (row: Rec) => "×" + multiplierOf(row.server_rate) }] : []),
    { key: "deducted", label: t("account.usage.deducted"), value: (row) => formatBytes(deducted(row)) },
  ];

  return (
    <section className="mx-auto flex w-full max-w-5xl flex-col gap-4 p-4 md:p-8" data-testid="usage-page">
      <header>
        <h1 className="text-2xl font-bold">{t("dashboard.screens.usage")}</h1>
        <p className="text-sm text-slate-500">{t("account.usage.subtitle")}</p>
      </header>
      {failed ? (
        <div role="alert" className="flex items-center gap-3 text-sm text-red-700">
          <span>{t("account.profile.loadFailed")}: {failed}</span>
          <button type="button" className={BUTTON} onClick={load}>{t("common.actions.retry")}</button>
        </div>
      ) : !sub || !log ? (
        <div className={CARD + " h-40 animate-pulse"} />
      ) : (
        <>
          <div className={CARD + " flex flex-col gap-3"}>
            <div className="grid grid-cols-2 gap-3 text-sm md:grid-cols-4">
              <div><div className="text-slate-500">{t("account.usage.upload")}</div><div className="font-semibold">{formatBytes(up)}</div></div>
              <div><div className="text-slate-500">{t("account.usage.download")}</div><div className="font-semibold">{formatBytes(down)}</div></div>
              <div><div className="text-slate-500">{t("account.usage.total")}</div><div className="font-semibold">{formatBytes(total)}</div></div>
              <div><div className="text-slate-500">{t("account.usage.remaining")}</div><div className="font-semibold">{formatBytes(Math.max(0, total - up - down))}</div></div>
            </div>
            <UsageBar used={up + down} total={total} threshold={threshold} />
            <div className="flex flex-wrap justify-between gap-2 text-xs text-slate-500">
              <span>{t("account.usage.expiry")}: {formatDate(sub.expired_at, i18n.language)}</span>
              {countdown !== null ? <span>{t("core.meter.nextReset")}: <span data-testid="usage-reset-countdown">{countdown}</span></span> : null}
            </div>
          </div>
          <div className={CARD + " @container overflow-x-auto"}>
            {log.length === 0 ? (
              <p className="text-sm text-slate-500">{t("account.usage.noData")}</p>
            ) : (
              // A table when the card is wide enough for one (its figures never wrap; the card
              // scrolls sideways if it must); in a narrower card, on a phone or beside the
              // sidebar of a small window, each day is a small block of labelled figures, so
              // nothing hides off the card's edge.
              <div data-testid="traffic-log">
                <table className="hidden w-full whitespace-nowrap text-sm @2xl:table">
                  <thead className="text-left text-slate-500">
                    <tr>
                      <th className="py-1 pr-4">{t("account.usage.date")}</th>
                      {columns.map((c) => <th key={c.key} className="py-1 pr-4 last:pr-0">{c.label}</th>)}
                    </tr>
                  </thead>
                  <tbody>
                    {log.map((row, i) => (
                      <tr key={i} className="border-t border-slate-100 dark:border-slate-800">
                        <td className="py-1 pr-4">{formatDate(row.record_at, i18n.language)}</td>
                        {columns.map((c) => <td key={c.key} className="py-1 pr-4 last:pr-0">{c.value(row)}</td>)}
                      </tr>
                    ))}
                  </tbody>
                </table>
                <ul className="flex flex-col @2xl:hidden" data-testid="traffic-log-days">
                  {log.map((row, i) => (
                    <li key={i} className="border-t border-slate-100 py-2 first:border-t-0 first:pt-0 dark:border-slate-800">
                      <div className="text-sm font-medium">{formatDate(row.record_at, i18n.language)}</div>
                      <dl className="mt-1 grid grid-cols-2 gap-x-3 gap-y-1 text-sm">
                        {columns.map((c) => (
                          <div key={c.key} className="min-w-0">
                            <dt className="text-xs text-slate-500">{c.label}</dt>
                            <dd className="whitespace-nowrap">{c.value(row)}</dd>
                          </div>
                        ))}
                      </dl>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <p className="mt-3 text-xs text-slate-500">{t("account.usage.formula")}</p>
          </div>
        </>
      )}
    </section>
  );
}
