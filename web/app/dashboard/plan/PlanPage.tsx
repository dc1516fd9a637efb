// The plan list and the plan checkout (`/dashboard/plan/`; with `id` and `cycle` the checkout).
// Every load checks, when its answer arrives, that the window still shows the same plan.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate, useSearchParams } from "react-router";
import { Check, X } from "lucide-react";
import { middlewareClient } from "../../../lib/api/middleware-client";
import { checkCoupon, fetchPlans, getPaymentMethods, getSubscribe, getUserCommConfig, saveOrder } from "../../../lib/api/panel-api";
import { useBranding } from "../../../lib/branding/BrandingProvider";
import { toUserMessage } from "../../../lib/errors/error-mapper";
import { formatMoney, panelCurrencySymbol } from "../../../lib/money";
import { sanitizeHtml } from "../../../lib/safe-html";
import { showError, showInfo } from "../../../lib/toast";
import { mappedOr } from "../account/ui";
import { useStoreShortcuts } from "../store/useCatalogue";
import { PlanConflictDialog } from "./PlanConflictDialog";
import {
  checkoutPath,
  choosePeriod,
  couponDiscount,
  matchesFilter,
  orderTotal,
  parseContent,
  parseCoupon,
  planConflict,
  ppanelPeriodLabel,
  priceOf,
  pricedPeriods,
  quantityOf,
  defaultPeriod,
  type Coupon,
  type PlanConflict,
  type PlanFilter,
  type Rec,
} from "./plan-logic";

const BUTTON = "rounded-lg border border-slate-300 px-3 py-1.5 text-sm font-medium hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:hover:bg-slate-800";
const PRIMARY = "brand-button rounded-lg px-4 py-2 text-sm font-semibold text-white disabled:opacity-50";
const CARD = "rounded-2xl border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-800 dark:bg-slate-900";


export function usePeriodLabel(): (plan: Rec, period: string) => string {
  const { t, i18n } = useTranslation();
  return (plan, period) => {
    const quantity = quantityOf(plan, period);
    const unit = typeof plan.ppanel_unit_time === "string" ? plan.ppanel_unit_time : "";
    if (quantity !== null && unit !== "") return ppanelPeriodLabel(quantity, unit, i18n.language);
    return t("account.plans.periods." + period);
  };
}

export function PlanContent({ content }: { content: unknown }) {
  const parsed = parseContent(content);
  if (parsed.kind === "html") {
    return <div className="prose prose-sm text-sm text-slate-600 dark:text-slate-300" dangerouslySetInnerHTML={{ __html: sanitizeHtml(parsed.html) }} />;
  }
  return (
    <ul className="flex flex-col gap-1 text-sm">
      {parsed.features.map((f, i) => (
        <li key={i} className={"flex items-center gap-2 " + (f.support ? "" : "text-slate-400 line-through")}>
          {f.support ? <Check className="h-4 w-4 text-emerald-600" aria-hidden="true" /> : <X className="h-4 w-4" aria-hidden="true" />}
          <span>{f.feature}</span>
        </li>
      ))}
    </ul>
  );
}

function PlanList() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const label = usePeriodLabel();
  const [plans, setPlans] = useState<Rec[] | null>(null);
  const [symbol, setSymbol] = useState("$");
  const [filter, setFilter] = useState<PlanFilter>("all");
  const [failed, setFailed] = useState<string | null>(null);
  const shortcuts = useStoreShortcuts();

  const load = () => {
    setFailed(null);
    setPlans(null);
    Promise.all([fetchPlans(), getUserCommConfig().catch(() => null)])
      .then(([list, config]) => {
        setPlans((list as Rec[]).filter((p) => p.show === true || p.show === 1));
        setSymbol(panelCurrencySymbol(config, "$"));
      })
      .catch((e) => setFailed(toUserMessage(e, undefined, "loadFailed")));
  };
  useEffect(load, []);

  const open = (plan: Rec) => {
    const path = checkoutPath(plan);
    if (path) navigate(path);
  };

  const shown = (plans ?? []).filter((p) => matchesFilter(p, filter));
  return (
    <>
      <div className="mt-4 flex flex-wrap items-center gap-2" data-testid="plan-toolbar">
        {shortcuts.ready ? (
          <>
            {(["all", "recurring", "onetime"] as const).map((f) => (
              <button key={f} type="button" className={f === filter ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON} onClick={() => setFilter(f)}>
                {t("account.plans." + f)}
              </button>
            ))}
            <span className="grow" />
            {shortcuts.store ? <Link className={BUTTON} to="/dashboard/store/">{t("account.plans.store")}</Link> : null}
            {shortcuts.blindBox ? <Link className={BUTTON} to="/dashboard/store/?kind=blind_box">{t("account.plans.blindBoxes")}</Link> : null}
            <Link className={BUTTON} to="/dashboard/profile/orders/">{t("account.plans.orderHistory")}</Link>
          </>
        ) : (
          <div className="h-8 w-full animate-pulse rounded-lg bg-slate-100 dark:bg-slate-800" />
        )}
      </div>
      {failed ? (
        <div role="alert" className="mt-4 flex items-center gap-3 text-sm text-red-700">
          <span>{failed}</span>
          <button type="button" className={BUTTON} onClick={load}>{t("common.actions.retry")}</button>
        </div>
      ) : plans === null ? (
        <div className="mt-4 grid gap-4 md:grid-cols-2 lg:grid-cols-3">
          {[0, 1, 2].map((i) => <div key={i} className="h-48 animate-pulse rounded-2xl bg-slate-100 dark:bg-slate-800" />)}
        </div>
      ) : shown.length === 0 ? (
        <p className="mt-6 text-sm text-slate-500">{t("account.plans.none")}</p>
      ) : (
        <div className="mt-4 grid gap-4 md:grid-cols-2 lg:grid-cols-3" data-testid="plan-list">
          {shown.map((plan) => {
            const period = defaultPeriod(plan);
            const stock = plan.capacity_limit;
            return (
              <article key={String(plan.id)} className={CARD + " flex flex-col gap-3"} data-testid="plan-card">
                <div className="flex items-baseline justify-between gap-2">
                  <h2 className="text-lg font-semibold">{String(plan.name ?? "")}</h2>
                  <span className="text-xs text-slate-500">
                    {typeof stock === "number" ? t("account.plans.left", { count: stock }) : t("account.plans.unlimited")}
                  </span>
                </div>
                {period ? (
                  <div>
                    <span className="text-2xl font-bold">{formatMoney(priceOf(plan, period), { symbol }, i18n.language)}</span>
                    <span className="ml-1 text-sm text-slate-500">/ {label(plan, period)}</span>
                  </div>
                ) : null}
                <PlanContent content={plan.content} />
                <button type="button" className={PRIMARY + " mt-auto"} disabled={!period || stock === 0} onClick={() => open(plan)}>
                  {t("account.plans.choose")}
                </button>
              </article>
            );
          })}
        </div>
      )}
    </>
  );
}

function PlanCheckout({ idText, cycle }: { idText: string; cycle: string | null }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const label = usePeriodLabel();
  const [plan, setPlan] = useState<Rec | null>(null);
  const [symbol, setSymbol] = useState("$");
  const [period, setPeriod] = useState<string | null>(null);
  const [ppanel, setPPanel] = useState(false);
  const [methods, setMethods] = useState<Rec[]>([]);
  const [method, setMethod] = useState<number | string | null>(null);
  const [code, setCode] = useState("");
  const [coupon, setCoupon] = useState<Coupon | null>(null);
  const [recordedCode, setRecordedCode] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [creating, setCreating] = useState(false);
  const [missing, setMissing] = useState(false);
  const [plans, setPlans] = useState<Rec[]>([]);
  // The running subscription, read beside the plans; without it (a failed read) nothing is asked.
  const [subscription, setSubscription] = useState<Rec | null>(null);
  const [conflict, setConflict] = useState<PlanConflict | null>(null);
  const askConflict = useBranding().enablePlanConflictDialog;
  const current = useRef(idText);
  current.current = idText;

  useEffect(() => {
    const mine = idText;
    const valid = /^\d+$/.test(idText) && Number(idText) > 0;
    const leave = (text: string) => {
      showError(text);
      navigate("/dashboard/plan/");
    };
    if (!valid) {
      leave(t("account.plans.notFound"));
      return;
    }
    setPlan(null);
    setMissing(false);
    void (async () => {
      try {
        const [list, config, sub] = await Promise.all([
          fetchPlans(),
          getUserCommConfig().catch(() => null),
          getSubscribe().catch(() => null),
        ]);
        if (current.current !== mine) return;
        const found = (list as Rec[]).find((p) => String(p.id) === idText);
        if (!found) return leave(t("account.plans.notFound"));
        setSymbol(panelCurrencySymbol(config, "$"));
        setPlans(list as Rec[]);
        setSubscription(sub && typeof sub === "object" ? (sub as Rec) : null);
        setPlan(found);
        const chosen = choosePeriod(found, cycle);
        setPeriod(chosen);
        if (!chosen) setMissing(true);
        const isPP = middlewareClient().isPPanel();
        setPPanel(isPP);
        if (isPP) {
          try {
            const list = await getPaymentMethods();
            if (current.current !== mine) return;
            setMethods(list);
            setMethod((list[0]?.id as number | string | undefined) ?? null);
          } catch (e) {
            showError(toUserMessage(e, undefined, "paymentLoadFailed"));
          }
        }
      } catch (e) {
        if (current.current === mine) leave(mappedOr(e, t("account.plans.loadFailed")));
      }
    })();
    // A new plan in the address starts over.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [idText]);

  if (missing) {
    return (
      <div className={CARD + " mt-4"}>
        <h2 className="text-lg font-semibold">{t("account.plans.unavailableTitle")}</h2>
        <p className="mt-1 text-sm text-slate-500">{t("account.plans.unavailableBody")}</p>
        <Link className={BUTTON + " mt-4 inline-block"} to="/dashboard/plan/">{t("account.plans.back")}</Link>
      </div>
    );
  }
  if (!plan || !period) return <div className="mt-4 h-64 animate-pulse rounded-2xl bg-slate-100 dark:bg-slate-800" />;

  const price = priceOf(plan, period) ?? 0;
  const discount = couponDiscount(coupon, price);
  const total = orderTotal(price, coupon);
  const held = coupon !== null || recordedCode !== null;

  const apply = async () => {
    if (checking || held) return;
    const trimmed = code.trim();
    if (trimmed === "") {
      showError(t("account.plans.enterCoupon"));
      return;
    }
    if (ppanel) {
      setRecordedCode(trimmed);
      showInfo(t("account.plans.apply"));
      return;
    }
    setChecking(true);
    const mine = idText;
    try {
      const answer = await checkCoupon(trimmed, plan.id as number);
      if (current.current !== mine) return;
      const parsed = parseCoupon(trimmed, answer);
      if (!parsed) throw new Error(t("account.plans.couponUnavailable"));
      setCoupon(parsed);
      showInfo(t("account.plans.couponApplied"));
    } catch (e) {
      setCoupon(null);
      showError(mappedOr(e, t("account.plans.couponUnavailable")));
    } finally {
      setChecking(false);
    }
  };

  // Ordering another plan than the running one asks first (unless the deployment turned the
  // question off); `confirmed` is the answer "continue".
  const create = async (confirmed = false) => {
    if (creating) return;
    if (ppanel && method === null) {
      showError(t("account.order.selectMethod"));
      return;
    }
    const clash = askConflict && !confirmed ? planConflict(subscription, plan.id, Date.now()) : null;
    if (clash) {
      setConflict(clash);
      return;
    }
    setConflict(null);
    setCreating(true);
    const mine = idText;
    try {
      const quantity = quantityOf(plan, period) ?? undefined;
      const tradeNo = await saveOrder({
        planId: plan.id as number,
        period,
        quantity,
        couponCode: coupon?.code ?? recordedCode ?? undefined,
        payment: method ?? undefined,
      });
      if (current.current !== mine) return;
      showInfo(t("account.plans.created"));
      navigate("/dashboard/order/?id=" + encodeURIComponent(tradeNo));
    } catch (e) {
      if (current.current === mine) showError(mappedOr(e, t("account.plans.createFailed")));
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="mt-4 grid gap-4 md:grid-cols-[1fr_20rem]" data-testid="plan-checkout">
      <div className={CARD + " flex flex-col gap-4"}>
        <h2 className="text-xl font-semibold">{String(plan.name ?? "")}</h2>
        <PlanContent content={plan.content} />
        <div>
          <div className="mb-2 text-sm font-medium">{t("account.plans.period")}</div>
          <div className="flex flex-wrap gap-2" role="radiogroup">
            {pricedPeriods(plan).map((p) => (
              <button
                key={p}
                type="button"
                role="radio"
                aria-checked={p === period}
                data-testid={"period-" + p}
                className={p === period ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON}
                onClick={() => setPeriod(p)}
              >
                {label(plan, p)} · {formatMoney(priceOf(plan, p), { symbol }, i18n.language)}
              </button>
            ))}
          </div>
        </div>
        {ppanel && methods.length > 0 ? (
          <div>
            <div className="mb-2 text-sm font-medium">{t("account.plans.paymentMethod")}</div>
            <div className="flex flex-wrap gap-2">
              {methods.map((m) => (
                <button key={String(m.id)} type="button" className={m.id === method ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON} onClick={() => setMethod(m.id as number)}>
                  {String(m.name ?? m.id)}
                </button>
              ))}
            </div>
          </div>
        ) : null}
      </div>
      <aside className={CARD + " flex flex-col gap-3"}>
        <div className="flex gap-2">
          <input
            data-testid="coupon-input"
            className="min-w-0 flex-1 rounded-lg border border-slate-300 px-2 py-1.5 text-sm disabled:opacity-60 dark:border-slate-700 dark:bg-slate-950"
            placeholder={t("account.plans.couponPlaceholder")}
            value={code}
            disabled={held}
            onChange={(e) => {
              setCode(e.target.value);
              setRecordedCode(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") void apply();
            }}
          />
          {held ? (
            <button type="button" className={BUTTON} onClick={() => { setCoupon(null); setRecordedCode(null); }}>{t("account.plans.remove")}</button>
          ) : (
            <button type="button" className={BUTTON} data-testid="coupon-apply" disabled={checking} onClick={() => void apply()}>{t("account.plans.apply")}</button>
          )}
        </div>
        {coupon ? (
          <p className="text-sm text-emerald-700" data-testid="coupon-note">
            {coupon.type === 1 ? t("account.plans.saveAmount", { amount: formatMoney(coupon.value, { symbol }, i18n.language) }) : t("account.plans.percentOff", { percent: coupon.value })}
          </p>
        ) : null}
        <dl className="flex flex-col gap-1 text-sm">
          <div className="flex justify-between"><dt>{t("account.plans.original")}</dt><dd>{formatMoney(price, { symbol }, i18n.language)}</dd></div>
          {discount > 0 ? <div className="flex justify-between text-emerald-700"><dt>{t("account.plans.discount")}</dt><dd>-{formatMoney(discount, { symbol }, i18n.language)}</dd></div> : null}
          <div className="flex justify-between text-base font-semibold"><dt>{t("account.plans.total")}</dt><dd data-testid="plan-total">{formatMoney(total, { symbol }, i18n.language)}</dd></div>
        </dl>
        {plan.capacity_limit === 0 ? <p className="text-sm text-red-700" data-testid="plan-sold-out">{t("account.plans.left", { count: 0 })}</p> : null}
        <button type="button" className={PRIMARY} data-testid="create-order" disabled={creating || plan.capacity_limit === 0} onClick={() => void create()}>
          {t("account.plans.create")}
        </button>
      </aside>
      {conflict ? (
        <PlanConflictDialog
          conflict={conflict}
          planName={String(plan.name ?? "")}
          renewPath={renewPathOf(plans, conflict)}
          busy={creating}
          onContinue={() => void create(true)}
          onClose={() => setConflict(null)}
        />
      ) : null}
    </div>
  );
}

// Renewing the running plan instead: its own checkout, when the list still sells it.
function renewPathOf(plans: Rec[], conflict: PlanConflict): string | null {
  const running = plans.find((p) => String(p.id) === conflict.currentPlanId && (p.show === true || p.show === 1));
  if (!running || running.capacity_limit === 0) return null;
  return checkoutPath(running);
}

export function PlanPage() {
  const { t } = useTranslation();
  const [params] = useSearchParams();
  const id = params.get("id");
  return (
    <section className="mx-auto w-full max-w-5xl p-4 md:p-8" data-testid="plan-page">
      <h1 className="text-2xl font-bold">{t("dashboard.screens.plan")}</h1>
      {id !== null ? <PlanCheckout key={id} idText={id} cycle={params.get("cycle")} /> : <PlanList />}
    </section>
  );
}
