// The store (`/dashboard/store/`, query `kind` for the category and `id` for a product): products
// grouped by kind, a product's detail with its price, fee, payment channel and terms, and the
// checkout through the pending record.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate, useSearchParams } from "react-router";
import { commerceRequest } from "../../../lib/api/commerce";
import { middlewareClient } from "../../../lib/api/middleware-client";
import { formatMoney } from "../../../lib/money";
import { BUTTON, CARD, PRIMARY } from "../account/ui";
import { readPending, runCheckout } from "./checkout";
import { candidatesOf, channelFee, customPrice, formatOdds, formatTraffic, pricingOf, type Product } from "./products";
import { useCatalogue } from "./useCatalogue";

// A recurring period's length in months.
const PERIOD_MONTHS: Record<string, number> = { month_price: 1, quarter_price: 3, half_year_price: 6, year_price: 12, two_year_price: 24, three_year_price: 36 };

const KINDS = [
  ["digital", "account.store.general"],
  ["blind_box", "account.store.blindBoxes"],
  ["traffic", "account.store.traffic"],
] as const;

function ProductDetail({ product, reloadCatalogue }: { product: Product; reloadCatalogue(): void }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const origin = middlewareClient().config.middlewareUrl;
  const pricing = product.kind === "traffic" ? pricingOf(product) : null;
  const pending = readPending(origin, product.id);
  const [gb, setGb] = useState(pending?.traffic_gb ?? 1);
  const [channelId, setChannelId] = useState<string | null>(pending?.payment_channel ?? product.payment_channels.find((c) => channelFee(c, product.amount_minor) !== null)?.id ?? null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [recovering, setRecovering] = useState(pending !== null);
  const running = useRef(false);

  const custom = pricing ? customPrice(product.amount_minor, pricing, gb) : null;
  const amount = custom ? custom.total : product.amount_minor;
  const channel = product.payment_channels.find((c) => c.id === channelId);
  const fee = channel ? channelFee(channel, amount) : 0;
  const quote = product.traffic_quote;
  const quoteOpen = product.kind !== "traffic" || (quote !== null && quote.cycle_ends_at_ms > Date.now());
  const candidates = candidatesOf(product);
  const weightSum = candidates.reduce((s, c) => s + c.weight, 0);
  const money = (n: number) => formatMoney(n, { currency: product.currency }, i18n.language);

  const buy = async () => {
    if (running.current || fee === null || !quoteOpen) return;
    running.current = true;
    setBusy(true);
    setMessage(null);
    try {
      const outcome = await runCheckout(
        origin,
        product.id,
        {
          revision: product.revision,
          channel: channel?.id,
          fee: channel ? (fee ?? undefined) : undefined,
          gb: product.kind === "traffic" ? gb : undefined,
          proof: product.kind === "traffic" ? quote?.proof : undefined,
          cycleEndsAtMs: product.kind === "traffic" ? quote?.cycle_ends_at_ms : undefined,
        },
        (path, body) => commerceRequest(path, { method: "POST", body }),
      );
      if (outcome.kind === "created") {
        navigate("/dashboard/order/?source=commerce&id=" + encodeURIComponent(outcome.orderId));
        return;
      }
      if (outcome.kind === "refused") {
        setRecovering(false);
        setMessage(t(outcome.copy));
        if (outcome.reloadCatalogue) reloadCatalogue();
      } else if (outcome.kind === "retry") {
        setRecovering(true);
        setMessage(t("account.store.confirmFailed"));
      } else {
        setMessage(t("account.store.recoverHint"));
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <div className="mt-4 grid gap-4 md:grid-cols-[1fr_20rem]" data-testid="product-detail">
      <div className={CARD + " flex flex-col gap-3"}>
        <Link to="/dashboard/store/" className="text-sm underline">{t("account.store.back")}</Link>
        <h2 className="text-xl font-semibold">{product.name}</h2>
        {product.instructions ? (
          <div><h3 className="text-sm font-medium">{t("account.store.howToUse")}</h3><p className="whitespace-pre-wrap text-sm text-slate-600 dark:text-slate-300">{product.instructions}</p></div>
        ) : null}
        {product.after_sales ? (
          <div><h3 className="text-sm font-medium">{t("account.store.afterSales")}</h3><p className="whitespace-pre-wrap text-sm text-slate-600 dark:text-slate-300">{product.after_sales}</p></div>
        ) : null}
        {candidates.length > 0 ? (
          <div>
            <h3 className="mb-1 text-sm font-medium">{t("account.store.candidates")}</h3>
            <table className="w-full text-sm" data-testid="blind-box-odds">
              <tbody>
                {candidates.map((c) => (
                  <tr key={c.name} className="border-t border-slate-100 dark:border-slate-800">
                    <td className="py-1">{c.name}</td>
                    <td className="py-1">{formatTraffic(c.traffic_bytes, i18n.language)}</td>
                    <td className="py-1">{c.cycle_days !== null ? t("account.store.days", { count: c.cycle_days }) : PERIOD_MONTHS[c.period ?? ""] ? t("account.store.months", { count: PERIOD_MONTHS[c.period ?? ""] }) : c.period}</td>
                    <td className="py-1 text-right">{formatOdds(c.weight, weightSum)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        ) : null}
      </div>
      <aside className={CARD + " flex flex-col gap-3"}>
        {pricing ? (
          <label className="flex flex-col gap-1 text-sm">
            <span className="font-medium">{t("account.store.quantity")}</span>
            <input type="number" min={1} max={pricing.max_gb} value={gb} onChange={(e) => setGb(Math.max(1, Math.min(pricing.max_gb, Math.floor(Number(e.target.value) || 1))))} className="rounded-lg border border-slate-300 px-2 py-1 dark:border-slate-700 dark:bg-slate-950" />
            {custom ? <span className="text-xs text-slate-500">{t("account.store.gbTimesUnit", { gb, unit: money(custom.unit) })}{custom.saving > 0 ? " · " + t("account.store.saving", { amount: money(custom.saving) }) : ""}</span> : null}
          </label>
        ) : null}
        {product.kind === "traffic" && quote ? <p className="text-xs text-slate-500">{t("account.store.cutoff", { time: new Date(quote.cycle_ends_at_ms).toLocaleString(i18n.language) })}</p> : null}
        {product.payment_channels.length > 0 ? (
          <div className="flex flex-col gap-1 text-sm" role="radiogroup">
            <span className="font-medium">{t("account.store.channel")}</span>
            {product.payment_channels.map((c) => {
              const usable = channelFee(c, amount) !== null;
              return (
                <label key={c.id} className={"flex flex-col " + (usable ? "" : "opacity-50")}>
                  <span className="flex items-center gap-2">
                    <input type="radio" name="store-channel" disabled={!usable || recovering} checked={c.id === channelId} onChange={() => setChannelId(c.id)} />
                    {c.label}
                  </span>
                  {!usable ? <span className="text-xs">{t("account.store.channelUnavailable")}</span> : null}
                  {c.sandbox ? <span className="text-xs text-amber-700">{t("account.store.sandbox")}</span> : null}
                </label>
              );
            })}
          </div>
        ) : null}
        {fee !== null && fee > 0 ? <div className="flex justify-between text-sm"><span>{t("account.store.fee")}</span><span>{money(fee)}</span></div> : null}
        <div className="flex justify-between text-base font-semibold"><span>{t("account.store.total")}</span><span data-testid="store-total">{fee === null ? "-" : money(amount + fee)}</span></div>
        {recovering ? <p className="text-xs text-slate-500">{t("account.store.recoverHint")}</p> : null}
        <button type="button" className={PRIMARY} data-testid="store-buy" disabled={busy || fee === null || !quoteOpen} onClick={() => void buy()}>
          {recovering ? t("account.store.recover") : t("account.store.buy")}
        </button>
        {message ? <p role="alert" className="text-sm text-red-700" data-testid="store-message">{message}</p> : null}
      </aside>
    </div>
  );
}

export function StorePage() {
  const { t, i18n } = useTranslation();
  const [params, setParams] = useSearchParams();
  const catalogue = useCatalogue();
  const [failed, setFailed] = useState(false);
  const kind = params.get("kind");
  const id = params.get("id");
  useEffect(() => {
    const timer = window.setTimeout(() => setFailed(!catalogue.loaded), 15_000);
    return () => window.clearTimeout(timer);
  }, [catalogue.loaded]);
  const product = useMemo(() => catalogue.products.find((p) => p.id === id) ?? null, [catalogue.products, id]);
  const groups = KINDS.filter(([k]) => !kind || k === kind);

  return (
    <section className="mx-auto w-full max-w-5xl p-4 md:p-8" data-testid="store-page">
      <h1 className="text-2xl font-bold">{t("dashboard.screens.store")}</h1>
      {!catalogue.loaded ? (
        failed ? <p className="mt-4 text-sm text-red-700">{t("account.store.loadFailed")}</p> : <div className="mt-4 h-40 animate-pulse rounded-2xl bg-slate-100 dark:bg-slate-800" />
      ) : product ? (
        <ProductDetail key={product.id + ":" + product.revision} product={product} reloadCatalogue={catalogue.reload} />
      ) : catalogue.products.length === 0 ? (
        <p className="mt-4 text-sm text-slate-500">{t("account.store.empty")}</p>
      ) : (
        <>
          <div className="mt-4 flex flex-wrap gap-2">
            <button type="button" className={!kind ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON} onClick={() => setParams({})}>{t("account.plans.all")}</button>
            {KINDS.map(([k, key]) => (
              <button key={k} type="button" className={kind === k ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON} onClick={() => setParams({ kind: k })}>{t(key)}</button>
            ))}
          </div>
          {groups.map(([k, key]) => {
            const list = catalogue.products.filter((p) => p.kind === k);
            if (!kind && list.length === 0) return null;
            return (
              <div key={k} className="mt-6">
                <h2 className="mb-2 text-lg font-semibold">{t(key)}</h2>
                {list.length === 0 ? (
                  <p className="text-sm text-slate-500">{t("account.store.emptyCategory")}</p>
                ) : (
                  <div className="grid gap-3 md:grid-cols-2 lg:grid-cols-3">
                    {list.map((p) => (
                      <button key={p.id} type="button" data-testid="product-card" className={CARD + " flex flex-col items-start gap-2 text-left hover:border-slate-400"} onClick={() => setParams({ ...(kind ? { kind } : {}), id: p.id })}>
                        <span className="font-semibold">{p.name}</span>
                        <span className="text-lg font-bold">{formatMoney(p.amount_minor, { currency: p.currency }, i18n.language)}</span>
                        <span className="text-xs underline">{t("account.store.details")}</span>
                      </button>
                    ))}
                  </div>
                )}
              </div>
            );
          })}
        </>
      )}
    </section>
  );
}
