// The order history: panel orders and store orders in one list, searchable, in pages of 14 rows
// (6 in the compact form embedded in the profile, which reads only the first page of each source).
// A failure of one source never hides the other; the note says what is missing.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { COMMERCE_PAGINATION_INVALID, COMMERCE_UNAVAILABLE, commerceAvailable, commerceRequest } from "../../../../lib/api/commerce";
import { middlewareClient } from "../../../../lib/api/middleware-client";
import { fetchOrders, fetchPlans, getUserCommConfig } from "../../../../lib/api/panel-api";
import { DEFAULT_CURRENCY, formatMoney, panelCurrencySymbol, type MoneyUnit } from "../../../../lib/money";
import { BUTTON, CARD, FIELD, formatDate } from "../../account/ui";
import { statusKey } from "../../order/PanelOrder";
import { needsPlanList, orderPlan } from "../../plan/plan-logic";
import { classicComplete, matchesQuery, mergeOrders, rowText, walkPanelPages, type Rec, type Row } from "./history-logic";

interface Loaded {
  rows: Row[];
  panelFailed: boolean;
  storeFailed: boolean;
  partial: boolean;
  // The plan list, read only when a panel order names its plan by id alone.
  plans: Rec[];
}

async function commerceOrders(onlyFirst: boolean): Promise<Rec[]> {
  if (!(await commerceAvailable())) throw new Error(COMMERCE_UNAVAILABLE);
  const out: Rec[] = [];
  const cursors = new Set<string>();
  let cursor = "";
  for (;;) {
    const answer = await commerceRequest<{ orders?: unknown; next_cursor?: unknown }>(cursor ? "/orders?cursor=" + encodeURIComponent(cursor) : "/orders");
    if (Array.isArray(answer.orders)) out.push(...answer.orders.filter((o): o is Rec => !!o && typeof o === "object"));
    const next = typeof answer.next_cursor === "string" ? answer.next_cursor : "";
    if (next === "" || onlyFirst) return out;
    if (cursors.has(next)) throw new Error(COMMERCE_PAGINATION_INVALID);
    cursors.add(next);
    cursor = next;
  }
}

export function OrderHistory({ compact = false }: { compact?: boolean }) {
  const { t, i18n } = useTranslation();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [symbol, setSymbol] = useState("¥");
  const [query, setQuery] = useState("");
  const [onlyStore, setOnlyStore] = useState(false);
  const [page, setPage] = useState(0);
  const generation = useRef(0);

  const load = () => {
    const mine = ++generation.current;
    setLoaded(null);
    void (async () => {
      const client = middlewareClient();
      await client.init();
      const config = await getUserCommConfig().catch(() => null);
      setSymbol(panelCurrencySymbol(config, "¥"));
      const [panel, store] = await Promise.allSettled([
        client.isPPanel()
          ? walkPanelPages((n) => fetchOrders(undefined, n) as Promise<{ list: Rec[]; total: number | null }>, compact)
          : fetchOrders().then((r) => ({ list: r.list as Rec[], complete: classicComplete(client.boardType), failed: false })),
        commerceOrders(compact),
      ]);
      if (mine !== generation.current) return;
      const panelList = panel.status === "fulfilled" ? panel.value.list : [];
      const plans = panelList.some(needsPlanList) ? ((await fetchPlans().catch(() => [])) as Rec[]) : [];
      if (mine !== generation.current) return;
      const storeUnavailable = store.status === "rejected" && store.reason instanceof Error && store.reason.message === COMMERCE_UNAVAILABLE;
      setLoaded({
        rows: mergeOrders(panelList, store.status === "fulfilled" ? store.value : []),
        panelFailed: panel.status === "rejected" || (panel.status === "fulfilled" && panel.value.failed),
        storeFailed: store.status === "rejected" && !storeUnavailable,
        partial: panel.status === "fulfilled" && !panel.value.complete && !panel.value.failed && !compact,
        plans,
      });
    })();
  };
  useEffect(load, [compact]);

  // Store orders are priced in their own currency, panel orders in the panel's.
  const label = (row: Row): { name: string; status: string; amount: number | null; unit: MoneyUnit } => {
    const r = row.record;
    if (row.source === "commerce") {
      return {
        name: String(r.product_name ?? ""),
        status: String(r.payment_status ?? ""),
        amount: typeof r.amount_minor === "number" ? r.amount_minor : null,
        unit: { currency: typeof r.currency === "string" ? r.currency : DEFAULT_CURRENCY },
      };
    }
    const plan = orderPlan(r, loaded?.plans ?? []);
    return { name: String(plan.name ?? ""), status: t(statusKey(r)), amount: typeof r.total_amount === "number" ? r.total_amount : null, unit: { symbol } };
  };

  const rows = (loaded?.rows ?? []).filter((row) => {
    if (onlyStore && row.source !== "commerce") return false;
    if (query.trim() === "") return true;
    const l = label(row);
    return matchesQuery(rowText(row, [l.name, l.status, row.source, l.amount === null ? "" : formatMoney(l.amount, l.unit, i18n.language)], l.amount, i18n.language), query);
  });
  const size = compact ? 6 : 14;
  const pages = Math.max(1, Math.ceil(rows.length / size));
  const current = Math.min(page, pages - 1);

  return (
    <div className={compact ? "" : "mt-4"} data-testid="order-history">
      {!compact ? (
        <div className="mb-3 flex flex-wrap items-center gap-3">
          <input className={FIELD + " max-w-xs"} data-testid="order-search" placeholder={t("account.history.search")} value={query} onChange={(e) => { setQuery(e.target.value); setPage(0); }} />
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={onlyStore} onChange={(e) => { setOnlyStore(e.target.checked); setPage(0); }} />
            {t("account.history.onlyStore")}
          </label>
        </div>
      ) : null}
      {loaded && (loaded.panelFailed || loaded.storeFailed || loaded.partial) ? (
        <div role="status" className="mb-3 flex flex-wrap items-center gap-3 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800 dark:bg-amber-950 dark:text-amber-200">
          <span>
            {loaded.panelFailed ? t("account.history.panelUnavailable") : loaded.storeFailed ? t("account.history.storeUnavailable") : t("account.history.partial")}
          </span>
          <button type="button" className={BUTTON} onClick={load}>{t("common.actions.retry")}</button>
        </div>
      ) : null}
      {loaded === null ? (
        <div className="h-32 animate-pulse rounded-2xl bg-slate-100 dark:bg-slate-800" />
      ) : rows.length === 0 ? (
        <p className="text-sm text-slate-500">{t("account.history.empty")}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {rows.slice(current * size, current * size + size).map((row) => {
            const l = label(row);
            const href = row.source === "commerce" ? "/dashboard/order/?source=commerce&id=" + encodeURIComponent(row.id) : "/dashboard/order/?id=" + encodeURIComponent(row.id);
            return (
              <li key={row.source + row.id}>
                <Link to={href} className={CARD + " flex flex-wrap items-center gap-x-4 gap-y-1 py-3 hover:border-slate-400"} data-testid="order-row">
                  <span className="font-medium">{l.name || row.id}</span>
                  <span className="text-xs text-slate-500">{formatDate(row.createdMs / 1000, i18n.language, true)}</span>
                  <span className="grow" />
                  <span className="text-sm">{l.status}</span>
                  <span className="text-sm font-semibold">{formatMoney(l.amount, l.unit, i18n.language)}</span>
                </Link>
              </li>
            );
          })}
        </ul>
      )}
      {pages > 1 ? (
        <div className="mt-3 flex items-center justify-center gap-3 text-sm">
          <button type="button" className={BUTTON} disabled={current === 0} onClick={() => setPage(current - 1)}>{t("account.history.previous")}</button>
          <span>{current + 1} / {pages}</span>
          <button type="button" className={BUTTON} disabled={current >= pages - 1} onClick={() => setPage(current + 1)}>{t("account.history.next")}</button>
        </div>
      ) : null}
      {compact ? <Link to="/dashboard/profile/orders/" className="mt-3 inline-block text-sm underline">{t("account.history.viewAll")}</Link> : null}
    </div>
  );
}
