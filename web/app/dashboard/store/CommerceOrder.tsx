// A store order (`/dashboard/order/?source=commerce&id=`): loaded on entry, on focus and when the
// window becomes visible. A refused or changed sign-in sends the window to the sign-in page with
// `commerce_order`, so signing in returns here. Blind boxes stay sealed until the user opens them.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { CommerceError, COMMERCE_REVEAL_RESULT_UNAVAILABLE, COMMERCE_SESSION_CHANGED, COMMERCE_UNAVAILABLE, commerceRequest } from "../../../lib/api/commerce";
import { clearAuth, currentAuthData } from "../../../lib/auth";
import { invoke, isNative } from "../../../lib/bridge";
import { DEFAULT_CURRENCY, formatMoney } from "../../../lib/money";
import { showError } from "../../../lib/toast";
import { BUTTON, CARD, PRIMARY, formatDate, type Rec } from "../account/ui";
import { safeHttpsUrl } from "../order/order-logic";

export function revealResult(answer: Rec): Rec {
  const box = answer.blind_box as Rec | undefined;
  const result = box?.result as Rec | undefined;
  if (!box || box.state !== "revealed" || !result || typeof result.name !== "string" || result.name.trim() === "") {
    throw new CommerceError(COMMERCE_REVEAL_RESULT_UNAVAILABLE);
  }
  return result;
}

export function CommerceOrder({ id }: { id: string }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const [order, setOrder] = useState<Rec | null>(null);
  const [failed, setFailed] = useState(false);
  const [revealing, setRevealing] = useState(false);
  const loading = useRef(false);
  const path = "/orders/" + encodeURIComponent(id) + "?box_calendar=true";

  const toLogin = () => {
    clearAuth();
    navigate("/login/?commerce_order=" + encodeURIComponent(id), { replace: true });
  };

  const load = async () => {
    if (loading.current) return;
    if (currentAuthData() === null) return toLogin();
    loading.current = true;
    try {
      setOrder(await commerceRequest<Rec>(path));
      setFailed(false);
    } catch (e) {
      if (e instanceof CommerceError && (e.status === 401 || e.message === COMMERCE_SESSION_CHANGED || (e.message === COMMERCE_UNAVAILABLE && currentAuthData() === null))) toLogin();
      else setFailed(true);
    } finally {
      loading.current = false;
    }
  };

  useEffect(() => {
    void load();
    const again = () => {
      if (document.visibilityState !== "hidden") void load();
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  if (failed && !order) {
    return (
      <div role="alert" className="mt-4 flex items-center gap-3 text-sm text-red-700">
        <span>{t("errors.loadFailed")}</span>
        <button type="button" className={BUTTON} onClick={() => void load()}>{t("common.actions.retry")}</button>
      </div>
    );
  }
  if (!order) return <div className="mt-4 h-40 animate-pulse rounded-2xl bg-slate-100 dark:bg-slate-800" />;

  const paymentUrl = safeHttpsUrl(typeof order.payment_url === "string" ? order.payment_url : null);
  const paid = order.payment_status === "paid";
  const box = order.blind_box as Rec | undefined;
  const revealed = box?.state === "revealed" ? (box.result as Rec | undefined) : undefined;

  const openPayment = async () => {
    if (!paymentUrl) return;
    if (isNative()) {
      try {
        await invoke("open_checkout_payment", { url: paymentUrl });
      } catch {
        showError(t("account.store.browserFailed"));
      }
    } else {
      window.open(paymentUrl, "_blank", "noopener,noreferrer");
    }
  };

  const reveal = async () => {
    if (revealing) return;
    setRevealing(true);
    try {
      const answer = await commerceRequest<Rec>("/orders/" + encodeURIComponent(id) + "/reveal?box_calendar=true", { method: "POST" });
      revealResult(answer);
      setOrder({ ...order, ...answer });
    } catch {
      showError(t("account.store.revealFailed"));
    } finally {
      setRevealing(false);
    }
  };

  return (
    <div className={CARD + " mt-4 flex flex-col gap-3"} data-testid="commerce-order">
      <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-sm">
        <dt className="text-slate-500">{t("account.order.tradeNo")}</dt><dd className="break-all">{String(order.id ?? id)}</dd>
        <dt className="text-slate-500">{t("account.order.plan")}</dt><dd>{String(order.product_name ?? "")}</dd>
        <dt className="text-slate-500">{t("account.order.amount")}</dt>
        <dd>{formatMoney(order.amount_minor, { currency: typeof order.currency === "string" ? order.currency : DEFAULT_CURRENCY }, i18n.language)}</dd>
        <dt className="text-slate-500">{t("account.store.payment")}</dt><dd data-testid="commerce-payment-status">{String(order.payment_status ?? "")}</dd>
        <dt className="text-slate-500">{t("account.store.fulfillment")}</dt><dd>{String(order.fulfillment_status ?? "")}</dd>
        <dt className="text-slate-500">{t("account.order.createdAt")}</dt>
        <dd>{formatDate(typeof order.created_at_ms === "number" ? order.created_at_ms / 1000 : order.created_at, i18n.language, true)}</dd>
      </dl>
      {!paid ? (
        paymentUrl ? (
          <button type="button" className={PRIMARY} data-testid="commerce-open-payment" onClick={() => void openPayment()}>{t("account.store.openPayment")}</button>
        ) : (
          <p className="text-sm text-slate-500">{t("account.store.preparing")}</p>
        )
      ) : null}
      {order.product_type === "blind_box" && paid ? (
        revealed ? (
          <p className="text-sm font-semibold">{t("account.store.revealed", { name: String(revealed.name ?? "") })}</p>
        ) : (
          <div className="flex items-center gap-3">
            <span className="text-sm">{t("account.store.sealed")}</span>
            <button type="button" className={BUTTON} disabled={revealing} onClick={() => void reveal()}>{t("account.store.openBox")}</button>
          </div>
        )
      ) : null}
      <button type="button" className={BUTTON + " self-start"} onClick={() => void load()}>{t("account.store.refresh")}</button>
    </div>
  );
}
