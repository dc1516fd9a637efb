// Check-in history (`/dashboard/more/checkins/`): a month calendar from the first allowed month
// to the current business day (never before it or past it, whatever month the address or an
// answer names), the month's counters, and its claims five at a time, optionally for one chosen day.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commerceRequest } from "../../../../lib/api/commerce";
import { BUTTON, CARD, formatBytes, type Rec } from "../../account/ui";
import { claimText } from "../CheckinCard";
import { clampMonth, counters, isFutureDay, monthBounds, monthGrid, shiftMonth } from "./checkin-calendar";

const PAGE = 5;

export function CheckinsPage() {
  const { t, i18n } = useTranslation();
  const [month, setMonth] = useState<string | null>(null);
  const [bounds, setBounds] = useState<{ first: string; last: string } | null>(null);
  const [data, setData] = useState<Rec | null>(null);
  const [failed, setFailed] = useState(false);
  const [day, setDay] = useState<number | null>(null);
  const [page, setPage] = useState(0);
  const generation = useRef(0);

  // `again` marks the one follow-up request for the nearest allowed month, so a service that
  // keeps answering another month cannot make the page ask forever.
  const load = (wanted: string | null, again = false) => {
    const mine = ++generation.current;
    setFailed(false);
    commerceRequest<Rec>("/checkins" + (wanted ? "?month=" + encodeURIComponent(wanted) : ""))
      .then((answer) => {
        if (mine !== generation.current) return;
        const limits = monthBounds(answer, answer.business_day);
        setBounds(limits);
        // A month outside the allowed range is not shown: the page asks for the nearest allowed one.
        if (!again && limits && typeof answer.month === "string" && clampMonth(answer.month, limits) !== answer.month) {
          load(clampMonth(answer.month, limits), true);
          return;
        }
        setData(answer);
        if (typeof answer.month === "string") setMonth(answer.month);
      })
      .catch(() => {
        if (mine === generation.current) setFailed(true);
      });
  };
  useEffect(() => load(null), []);

  const claims = Array.isArray(data?.claims) ? (data!.claims as Rec[]) : [];
  const claimed = new Set(claims.map((c) => Number(String(c.business_day ?? "").slice(8, 10))));
  const { days, delivered } = counters(claims);
  const shown = day === null ? claims : claims.filter((c) => Number(String(c.business_day ?? "").slice(8, 10)) === day);
  const pages = Math.max(1, Math.ceil(shown.length / PAGE));
  const current = Math.min(page, pages - 1);
  const weekdays = Array.from({ length: 7 }, (_, i) => new Date(Date.UTC(2024, 0, 1 + i)).toLocaleDateString(i18n.language, { weekday: "short", timeZone: "UTC" }));
  const today = typeof data?.business_day === "string" ? data.business_day : "";
  const atFirst = !bounds || month === null || month <= bounds.first;
  const atLast = !bounds || month === null || month >= bounds.last;
  const go = (by: number) => {
    if (!month || !bounds) return;
    const next = clampMonth(shiftMonth(month, by), bounds);
    if (next === month) return;
    setDay(null);
    setPage(0);
    load(next);
  };

  return (
    <section className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-4 md:p-8" data-testid="checkins-page">
      <h1 className="text-2xl font-bold">{t("dashboard.screens.checkins")}</h1>
      {failed ? (
        <div role="alert" className="flex items-center gap-3 text-sm text-red-700">
          <span>{t("account.profile.loadFailed")}</span>
          <button type="button" className={BUTTON} onClick={() => load(month)}>{t("common.actions.retry")}</button>
        </div>
      ) : !data || !month ? (
        <div className={CARD + " h-48 animate-pulse"} />
      ) : (
        <>
          <div className="grid grid-cols-3 gap-3">
            <div className={CARD}><div className="text-xs text-slate-500">{t("account.more.thisMonth")}</div><div className="whitespace-nowrap text-lg font-bold md:text-xl">{days}</div></div>
            <div className={CARD}><div className="text-xs text-slate-500">{t("account.more.streak")}</div><div className="whitespace-nowrap text-lg font-bold md:text-xl">{Number(data.streak) || 0}</div></div>
            <div className={CARD}><div className="text-xs text-slate-500">{t("account.more.delivered")}</div><div className="whitespace-nowrap text-lg font-bold md:text-xl">{formatBytes(delivered)}</div></div>
          </div>
          <div className={CARD}>
            <div className="mb-3 flex items-center justify-between">
              <button type="button" className={BUTTON} data-testid="checkins-previous" disabled={atFirst} onClick={() => go(-1)}>{t("account.history.previous")}</button>
              <span className="font-semibold" data-testid="checkins-month">{month}</span>
              <button type="button" className={BUTTON} data-testid="checkins-next" disabled={atLast} onClick={() => go(1)}>{t("account.history.next")}</button>
            </div>
            <table className="w-full table-fixed text-center text-sm">
              <thead><tr>{weekdays.map((w) => <th key={w} className="py-1 text-xs text-slate-500">{w}</th>)}</tr></thead>
              <tbody>
                {monthGrid(month).map((week, i) => (
                  <tr key={i}>
                    {week.map((d, j) => (
                      <td key={j} className="p-0.5">
                        {d === null ? null : (
                          <button
                            type="button"
                            title={claimed.has(d) ? t("account.more.checkedIn") : undefined}
                            disabled={today !== "" && isFutureDay(month, d, today)}
                            className={"h-9 w-full rounded-lg disabled:text-slate-300 dark:disabled:text-slate-600 " + (claimed.has(d) ? "brand-button text-white" : "") + (day === d ? " ring-2 ring-slate-400" : "")}
                            onClick={() => { setDay(day === d ? null : d); setPage(0); }}
                          >
                            {d}
                          </button>
                        )}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <div className={CARD + " flex flex-col gap-2"}>
            {day !== null ? <button type="button" className="self-start text-sm underline" onClick={() => setDay(null)}>{t("account.more.allDays")}</button> : null}
            {shown.length === 0 ? <p className="text-sm text-slate-500">{t("account.more.noClaims")}</p> : null}
            <div className="flex flex-col gap-2">
              {shown.slice(current * PAGE, current * PAGE + PAGE).map((c) => (
                <div key={String(c.id)} className="flex flex-col gap-0.5 border-t border-slate-100 pt-2 text-sm first:border-0 first:pt-0 dark:border-slate-800" data-testid="checkin-claim-row">
                  <div className="flex flex-wrap justify-between gap-x-3">
                    <span>{String(c.business_day ?? "")} {typeof c.timezone === "string" ? "(" + c.timezone + ")" : typeof data.timezone === "string" ? "(" + data.timezone + ")" : ""}</span>
                    <span className="font-medium">{claimText(c, t)}</span>
                  </div>
                  {typeof c.reward_bytes === "number" && c.reward_bytes > 0 ? <span className="text-xs text-slate-500">{t("account.more.reward", { amount: formatBytes(c.reward_bytes) })}</span> : null}
                </div>
              ))}
            </div>
            {pages > 1 ? (
              <div className="flex items-center justify-center gap-3 text-sm">
                <button type="button" className={BUTTON} disabled={current === 0} onClick={() => setPage(current - 1)}>{t("account.history.previous")}</button>
                <span>{current + 1} / {pages}</span>
                <button type="button" className={BUTTON} disabled={current >= pages - 1} onClick={() => setPage(current + 1)}>{t("account.history.next")}</button>
              </div>
            ) : null}
          </div>
        </>
      )}
    </section>
  );
}
