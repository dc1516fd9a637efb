// A panel order with its payment: methods, handling fee, the checkout hand-off to the browser (or
// the QR code / done state), status polling after the payment was opened, and cancellation.
// Every load checks, when its answer arrives, that the page still shows the same order; order
// creation, payment and cancel are each single-flight.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { invoke, isNative } from "../../../lib/bridge";
import { middlewareClient } from "../../../lib/api/middleware-client";
import { cancelOrder, checkOrder, checkoutOrder, fetchPlans, getOrderDetail, getPaymentMethods, getUserCommConfig } from "../../../lib/api/panel-api";
import { toUserMessage } from "../../../lib/errors/error-mapper";
import { formatMoney, panelCurrencySymbol } from "../../../lib/money";
import { showError, showInfo } from "../../../lib/toast";
import { needsPlanList, orderPlan, ppanelPeriodLabel, type Rec } from "../plan/plan-logic";
import { usePeriodLabel } from "../plan/PlanPage";
import { ConfirmDialog } from "./ConfirmDialog";
import { QrCode } from "./QrCode";
import { handlingFee, isCardMethod, normaliseCheckout, normalisePPanelCheckout, type CheckoutResult } from "./order-logic";

const BUTTON = "rounded-lg border border-slate-300 px-3 py-1.5 text-sm font-medium hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:hover:bg-slate-800";
const PRIMARY = "brand-button rounded-lg px-4 py-2 text-sm font-semibold text-white disabled:opacity-50";
const CARD = "rounded-2xl border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-800 dark:bg-slate-900";
export const POLL_MS = 3000;

function textOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

export function statusKey(order: Rec): string {
  if (order.failed === true) return "account.order.status.failed";
  if (order.unknown_status === true) return "account.order.status.unknown";
  const s = order.status;
  return typeof s === "number" && s >= 0 && s <= 4 ? "account.order.status.s" + s : "account.order.status.unknown";
}

export function PanelOrder({ tradeNo }: { tradeNo: string }) {
  const { t, i18n } = useTranslation();
  const label = usePeriodLabel();
  const [order, setOrder] = useState<Rec | null>(null);
  // The plan list, read only when the order names its plan by id alone.
  const [plans, setPlans] = useState<Rec[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [symbol, setSymbol] = useState("¥");
  const [methods, setMethods] = useState<Rec[]>([]);
  const [method, setMethod] = useState<number | string | null>(null);
  const [result, setResult] = useState<CheckoutResult | null>(null);
  const [opened, setOpened] = useState(false);
  const [paying, setPaying] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const current = useRef(tradeNo);
  current.current = tradeNo;
  const checking = useRef(false);
  const ppanel = middlewareClient().isPPanel();

  const loadDetail = useCallback(async () => {
    const mine = tradeNo;
    try {
      const detail = (await getOrderDetail(tradeNo)) as Rec;
      if (current.current !== mine) return null;
      setOrder(detail);
      setFailure(null);
      return detail;
    } catch (e) {
      if (current.current === mine) setFailure(textOf(e) ? toUserMessage(e) : t("account.order.loadFailed"));
      return null;
    }
  }, [tradeNo, t]);

  useEffect(() => {
    const mine = tradeNo;
    void (async () => {
      const config = await getUserCommConfig().catch(() => null);
      if (current.current === mine) setSymbol(panelCurrencySymbol(config, "¥"));
      const detail = await loadDetail();
      if (!detail || current.current !== mine) return;
      if (needsPlanList(detail)) {
        void fetchPlans()
          .then((list) => {
            if (current.current === mine) setPlans(list as Rec[]);
          })
          .catch(() => {});
      }
      const isPP = middlewareClient().isPPanel();
      const recorded = detail.payment && typeof detail.payment === "object" ? (detail.payment as Rec) : null;
      if (isPP && recorded) {
        setMethods([recorded]);
        setMethod((recorded.id as number) ?? null);
        return;
      }
      const total = typeof detail.total_amount === "number" ? detail.total_amount : 0;
      if (detail.status === 0 && (total > 0 || isPP)) {
        try {
          const list = await getPaymentMethods();
          if (current.current !== mine) return;
          setMethods(list);
          const preferred = list.find((m) => m.id === detail.payment_id) ?? list[0];
          setMethod((preferred?.id as number | undefined) ?? null);
          if (list.length === 0) toast.warning(t("account.order.noMethods"));
        } catch {
          if (current.current === mine) toast.warning(t("account.order.methodsFailed"));
        }
      }
    })();
  }, [tradeNo, loadDetail, t]);

  // After the payment was opened: every 3 s and when the window becomes visible, one check at a
  // time, while the order is pending or processing.
  const status = order?.status;
  useEffect(() => {
    if (!opened || (status !== 0 && status !== 1)) return;
    const mine = tradeNo;
    const check = async () => {
      if (checking.current || document.visibilityState === "hidden") return;
      checking.current = true;
      try {
        const next = await checkOrder(tradeNo);
        if (current.current !== mine) return;
        if (next !== status) {
          if (next !== 0) setResult(null);
          await loadDetail();
        }
      } catch {
        // The next tick asks again.
      } finally {
        checking.current = false;
      }
    };
    const timer = window.setInterval(() => void check(), POLL_MS);
    document.addEventListener("visibilitychange", check);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", check);
    };
  }, [opened, status, tradeNo, loadDetail]);

  if (failure && !order) {
    return (
      <div role="alert" className="mt-4 flex items-center gap-3 text-sm text-red-700">
        <span>{failure}</span>
        <button type="button" className={BUTTON} onClick={() => void loadDetail()}>{t("common.actions.retry")}</button>
      </div>
    );
  }
  if (!order) return <div className="mt-4 h-64 animate-pulse rounded-2xl bg-slate-100 dark:bg-slate-800" />;

  const total = typeof order.total_amount === "number" ? order.total_amount : 0;
  const chosen = methods.find((m) => m.id === method);
  const fee = ppanel ? 0 : handlingFee(order, chosen);
  const payable = total + fee;
  const card = !ppanel && isCardMethod(chosen) && order.status === 0 && total > 0;
  const plan = orderPlan(order, plans);
  // Classic orders name the period's price field; PPanel orders a quantity of the plan's unit.
  const periodText = () => {
    if (typeof order.period === "string") return label(plan, order.period);
    const unit = typeof plan.ppanel_unit_time === "string" ? plan.ppanel_unit_time : "";
    return typeof order.period === "number" && Number.isInteger(order.period) && order.period > 0 && unit !== "" ? ppanelPeriodLabel(order.period, unit, i18n.language) : "-";
  };
  const createdAt = typeof order.created_at === "number" ? new Date(order.created_at * 1000).toLocaleString(i18n.language) : "-";

  const pay = async () => {
    if (order.status !== 0 || paying) return;
    if ((total > 0 || ppanel) && method === null) {
      showError(t("account.order.selectMethod"));
      return;
    }
    if (card) {
      // The card element is the payment vendor's script; this window does not load outside code,
      // so card payment stays unavailable and another method must be chosen.
      showError(t("account.order.cardUnavailable"));
      return;
    }
    setPaying(true);
    const mine = tradeNo;
    try {
      const answer = await checkoutOrder(tradeNo, method ?? 0);
      const normalised = ppanel ? normalisePPanelCheckout(answer) : normaliseCheckout(answer);
      if (current.current !== mine) return;
      if (normalised.type === 1) {
        if (isNative() && !ppanel) {
          await invoke("open_checkout_payment", { url: normalised.url });
          setOpened(true);
        } else {
          setOpened(true);
          window.location.assign(normalised.url);
        }
      } else {
        setResult(normalised);
        setOpened(true);
        if (normalised.type === 2) await loadDetail();
      }
    } catch (e) {
      if (current.current === mine) showError(total <= 0 ? t("account.order.activationFailed") : t("account.order.paymentFailed"));
      void e;
    } finally {
      setPaying(false);
    }
  };

  const cancel = async () => {
    if (cancelling) return;
    setCancelling(true);
    try {
      await cancelOrder(tradeNo);
      setConfirming(false);
      await loadDetail();
      showInfo(t("account.order.cancelled"));
    } catch (e) {
      showError(textOf(e) ? toUserMessage(e) : t("account.order.cancelFailed"));
    } finally {
      setCancelling(false);
    }
  };

  const rows: [string, string, string?][] = [
    [t("account.order.tradeNo"), String(order.trade_no ?? tradeNo)],
    [t("account.order.plan"), String(plan.name ?? "-"), "order-plan"],
    [t("account.order.period"), periodText(), "order-period"],
    [t("account.order.statusLabel"), t(statusKey(order)), "order-status"],
    [t("account.order.createdAt"), createdAt],
    [t("account.order.amount"), formatMoney(total, { symbol }, i18n.language)],
  ];
  if (typeof order.discount_amount === "number" && order.discount_amount > 0) rows.push([t("account.order.discount"), "-" + formatMoney(order.discount_amount, { symbol }, i18n.language)]);
  if (fee > 0) rows.push([t("account.order.handlingFee"), formatMoney(fee, { symbol }, i18n.language)]);

  return (
    <div className="mt-4 grid gap-4 md:grid-cols-[1fr_20rem]" data-testid="panel-order">
      <div className={CARD}>
        <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-sm">
          {rows.map(([k, v, id]) => (
            <div key={k} className="contents">
              <dt className="text-slate-500">{k}</dt>
              <dd data-testid={id} className="break-all">{v}</dd>
            </div>
          ))}
        </dl>
        {result?.type === 0 ? (
          <div className="mt-6 flex flex-col items-center gap-2" data-testid="payment-qr-block">
            <div className="font-semibold">{t("account.order.scanToPay")}</div>
            <QrCode text={result.qr} />
            <p className="text-center text-sm text-slate-500">{t("account.order.scanHint")}</p>
          </div>
        ) : null}
      </div>
      <aside className={CARD + " flex flex-col gap-3"}>
        {order.status === 0 && methods.length > 0 ? (
          <div className="flex flex-col gap-2" role="radiogroup" aria-label={t("account.order.paymentMethod")}>
            <div className="text-sm font-medium">{t("account.order.paymentMethod")}</div>
            {methods.map((m) => (
              <label key={String(m.id)} className="flex items-center gap-2 text-sm">
                <input type="radio" name="payment-method" checked={m.id === method} onChange={() => setMethod(m.id as number)} />
                <span>{String(m.name ?? m.id)}</span>
              </label>
            ))}
            {card ? <p className="text-sm text-amber-700">{t("account.order.cardLabel")}: {t("account.order.cardUnavailable")}</p> : null}
          </div>
        ) : null}
        <div className="flex justify-between text-base font-semibold">
          <span>{t("account.order.payable")}</span>
          <span data-testid="order-payable">{formatMoney(payable, { symbol }, i18n.language)}</span>
        </div>
        {order.status === 0 ? (
          <>
            <button type="button" className={PRIMARY} data-testid="order-pay" disabled={paying} onClick={() => void pay()}>
              {total <= 0 ? t("account.order.activate") : t("account.order.payNow")}
            </button>
            <button type="button" className={BUTTON} data-testid="order-cancel" onClick={() => setConfirming(true)}>
              {t("account.order.cancel")}
            </button>
          </>
        ) : null}
      </aside>
      {confirming ? (
        <ConfirmDialog
          title={t("account.order.confirmCancel")}
          body={t("account.order.confirmCancelBody")}
          busy={cancelling}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void cancel()}
        />
      ) : null}
    </div>
  );
}
