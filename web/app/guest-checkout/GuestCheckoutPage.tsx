// Guest checkout (`/guest-checkout`): buy a plan before any account exists. The order is created
// with a fresh credential kept in local storage (its recovery code restores the order elsewhere)
// and polled until it settles; the account is created by the service once payment is confirmed.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useLocation, useNavigate } from "react-router";
import { invoke, isNative } from "../../lib/bridge";
import { formatMoney } from "../../lib/money";
import { guestCheckoutKey, readKey, removeKey, writeKey } from "../../lib/storage";
import { LanguageMenu } from "../frame/LanguageMenu";
import { BUTTON, CARD, FIELD, PRIMARY, type Rec } from "../dashboard/account/ui";
import { safeHttpsUrl } from "../dashboard/order/order-logic";
import { GuestError, guestOrigin, guestRequest } from "./guest-client";
import {
  checkQuote,
  gatewayName,
  newCredential,
  parseOfferAnswer,
  parseRecoveryCode,
  POLL_AFTER_MS,
  recoveryCode,
  stageKey,
  TERMINAL,
  type Credential,
  type Offer,
  type OfferAnswer,
} from "./guest-logic";

function storedCredential(): Credential | null {
  return parseRecoveryCode(readKey(guestCheckoutKey(guestOrigin())) ?? "");
}

export function GuestCheckoutPage() {
  const { t, i18n } = useTranslation();
  // Guest offers are always in yuan (an answer in another currency makes the service unavailable).
  const yuan = (minor: number) => formatMoney(minor, { currency: "CNY" }, i18n.language);
  const location = useLocation();
  const navigate = useNavigate();
  const [answer, setAnswer] = useState<OfferAnswer | null | "unavailable">(null);
  const [groupIndex, setGroupIndex] = useState(0);
  const [methodIndex, setMethodIndex] = useState(0);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [coupon, setCoupon] = useState("");
  const [quote, setQuote] = useState<Offer | null>(null);
  const [terms, setTerms] = useState(false);
  const [busy, setBusy] = useState(false);
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [credential, setCredential] = useState<Credential | null>(() => storedCredential());
  const [order, setOrder] = useState<Rec | null>(null);
  const [tab, setTab] = useState<"buy" | "restore">(location.hash === "#restore-order" ? "restore" : "buy");
  const [restoreCode, setRestoreCode] = useState("");
  const pollTimer = useRef<number | null>(null);
  const polling = useRef(false);

  const loadOffers = useCallback(async () => {
    try {
      const parsed = parseOfferAnswer(await guestRequest("/offer?providers=btcpay,gmpay,store&catalog=1"));
      setAnswer(parsed && parsed.groups.length > 0 ? parsed : "unavailable");
      setGroupIndex(0);
      setMethodIndex(0);
    } catch {
      setAnswer("unavailable");
    }
  }, []);

  useEffect(() => {
    void loadOffers();
  }, [loadOffers]);

  const forget = useCallback(() => {
    removeKey(guestCheckoutKey(guestOrigin()));
    setCredential(null);
    setOrder(null);
  }, []);

  const poll = useCallback(async () => {
    const c = storedCredential();
    if (!c || polling.current) return;
    polling.current = true;
    if (pollTimer.current !== null) window.clearTimeout(pollTimer.current);
    try {
      const state = await guestRequest<Rec>("/orders/" + c.id, { bearer: c.token });
      setOrder(state);
      if (!TERMINAL.has(String(state.stage))) pollTimer.current = window.setTimeout(() => void poll(), POLL_AFTER_MS);
    } catch (e) {
      if (e instanceof GuestError && e.status === 404) setOrder(null);
      else pollTimer.current = window.setTimeout(() => void poll(), POLL_AFTER_MS);
    } finally {
      polling.current = false;
    }
  }, []);

  useEffect(() => {
    if (!credential) return;
    void poll();
    const again = () => {
      if (document.visibilityState !== "hidden") void poll();
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
      if (pollTimer.current !== null) window.clearTimeout(pollTimer.current);
    };
  }, [credential, poll]);

  const groups = answer && answer !== "unavailable" ? answer.groups : [];
  const group = groups[groupIndex];
  const offer = group?.methods[methodIndex] ?? group?.methods[0];
  const shown = quote ?? offer;

  const applyCoupon = async () => {
    if (!offer || checking || coupon.trim() === "") return;
    setChecking(true);
    setMessage(null);
    try {
      const checked = checkQuote(offer, await guestRequest("/coupon", { method: "POST", body: { offer, coupon_code: coupon.trim() } }));
      if (!checked) throw new GuestError(409);
      setQuote(checked);
    } catch {
      setQuote(null);
      setMessage(t("account.guest.couponUnavailable"));
    } finally {
      setChecking(false);
    }
  };

  const submit = async () => {
    if (!offer || busy || !terms) return;
    if (coupon.trim() !== "" && !quote) return setMessage(t("account.guest.validate"));
    if (password !== confirm) return setMessage(t("account.guest.mismatch"));
    setBusy(true);
    setMessage(null);
    const hadStored = storedCredential() !== null;
    let c = storedCredential();
    if (!c) {
      c = newCredential();
      writeKey(guestCheckoutKey(guestOrigin()), recoveryCode(c));
    }
    try {
      const body: Rec = { email: email.trim(), password, offer: quote ?? offer, accepted_terms: true };
      if (quote?.discount_minor) body.coupon_code = coupon.trim();
      const state = await guestRequest<Rec>("/orders/" + c.id, { method: "POST", body, bearer: c.token });
      setCredential(c);
      setOrder(state);
      if (!TERMINAL.has(String(state.stage))) pollTimer.current = window.setTimeout(() => void poll(), POLL_AFTER_MS);
    } catch (e) {
      const status = e instanceof GuestError ? e.status : 0;
      if (status === 404 && hadStored) setMessage(t("account.guest.noOrder"));
      else if (status === 409 || status === 422) setMessage(t("account.guest.createFailed"));
      else setMessage(t("account.guest.failed"));
      if (status === 404 || status === 409) void loadOffers();
      if (!hadStored) forget();
    } finally {
      setBusy(false);
    }
  };

  const restore = async () => {
    const c = parseRecoveryCode(restoreCode);
    setMessage(null);
    if (!c) return setMessage(t("account.guest.noOrder"));
    try {
      const state = await guestRequest<Rec>("/orders/" + c.id, { bearer: c.token });
      writeKey(guestCheckoutKey(guestOrigin()), recoveryCode(c));
      setCredential(c);
      setOrder(state);
      setTab("buy");
    } catch {
      setMessage(t("account.guest.noOrder"));
    }
  };

  const openPayment = async (url: string) => {
    if (isNative()) {
      try {
        await invoke("open_checkout_payment", { url });
      } catch {
        setMessage(t("account.store.browserFailed"));
      }
    } else window.open(url, "_blank", "noopener,noreferrer");
  };

  const loginHref = order || !offer ? "/login/" : "/login/?guest_plan=" + offer.plan_id + "&guest_cycle=" + offer.period;
  const paymentUrl = safeHttpsUrl(typeof order?.payment_url === "string" ? order.payment_url : null);
  const orderOffer = (order?.offer as Offer | undefined) ?? offer;

  return (
    <main className="min-h-screen bg-slate-50 p-4 text-slate-900 dark:bg-slate-950 dark:text-slate-100 md:p-8" data-testid="guest-checkout">
      <header className="mx-auto flex max-w-3xl flex-wrap items-center gap-3">
        <Link to="/" className="text-sm underline">{t("account.guest.backHome")}</Link>
        <span className="grow" />
        <Link to={loginHref} className="text-sm underline" data-testid="guest-login-link">{t("account.guest.haveAccount")}</Link>
        <LanguageMenu />
      </header>
      <div className="mx-auto mt-6 flex max-w-3xl flex-col gap-4">
        <nav className="flex gap-2" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "buy"} className={tab === "buy" ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON} onClick={() => { setTab("buy"); navigate({ hash: "" }, { replace: true }); }}>
            {credential && order ? t("account.guest.current") : t("account.guest.buy")}
          </button>
          <button type="button" role="tab" aria-selected={tab === "restore"} data-testid="guest-restore-tab" className={tab === "restore" ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON} onClick={() => { setTab("restore"); navigate({ hash: "restore-order" }, { replace: true }); }}>
            {t("account.guest.restore")}
          </button>
        </nav>
        {message ? <p role="alert" className="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-950 dark:text-red-300" data-testid="guest-message">{message}</p> : null}
        {tab === "restore" ? (
          <div className={CARD + " flex flex-col gap-3"}>
            <input className={FIELD + " font-mono"} maxLength={100} data-testid="guest-restore-code" placeholder={t("account.guest.recoveryCode")} value={restoreCode} onChange={(e) => setRestoreCode(e.target.value)} />
            <button type="button" className={PRIMARY} data-testid="guest-restore" onClick={() => void restore()}>{t("account.guest.restoreButton")}</button>
          </div>
        ) : credential && order ? (
          <div className={CARD + " flex flex-col gap-3"} data-testid="guest-order">
            <div className="text-lg font-semibold" data-testid="guest-stage">{t(stageKey(order))}</div>
            {order.stage === "needs_review" ? <p className="text-sm">{t("account.guest.orderNumber")}: <span className="font-mono">{String(order.id ?? credential.id)}</span></p> : null}
            {order.stage === "completed" ? <Link to="/login/" className={PRIMARY + " self-start"} data-testid="guest-go-login">{t("account.guest.login")}</Link> : null}
            {order.stage === "awaiting_payment" && paymentUrl && orderOffer ? (
              <>
                <button type="button" className={PRIMARY + " self-start"} data-testid="guest-open-payment" onClick={() => void openPayment(paymentUrl)}>
                  {t("account.guest.openCheckout", { gateway: gatewayName(orderOffer) })}
                </button>
                <p className="text-sm text-slate-500">{t("account.guest.afterPaying")}</p>
                {orderOffer.provider === "gmpay" ? <p className="text-sm text-amber-700">{t("account.guest.gmpayHint")}</p> : null}
              </>
            ) : null}
            <label className="flex flex-col gap-1 text-sm">
              <span className="font-medium">{t("account.guest.recoveryCode")}</span>
              <input readOnly className={FIELD + " font-mono"} data-testid="guest-recovery-code" value={recoveryCode(credential)} />
              <span className="text-xs text-slate-500">{t("account.guest.recoveryHint")}</span>
            </label>
            <button type="button" className={BUTTON + " self-start"} onClick={forget}>{t("account.guest.startNew")}</button>
          </div>
        ) : answer === null ? (
          <div className={CARD + " h-48 animate-pulse"} />
        ) : answer === "unavailable" || !offer || !shown ? (
          <p className={CARD + " text-sm"}>{t("account.guest.unavailable")}</p>
        ) : (
          <div className={CARD + " flex flex-col gap-3"} data-testid="guest-form">
            <label className="flex flex-col gap-1 text-sm">
              <span className="font-medium">{t("account.guest.plan")}</span>
              <select className={FIELD} value={groupIndex} onChange={(e) => { setGroupIndex(Number(e.target.value)); setMethodIndex(0); setQuote(null); }}>
                {groups.map((g, i) => <option key={g.key} value={i}>{g.methods[0]!.plan_name} · {yuan(g.methods[0]!.amount_minor)}</option>)}
              </select>
            </label>
            {group && group.methods.length > 1 ? (
              <label className="flex flex-col gap-1 text-sm">
                <span className="font-medium">{t("account.guest.method")}</span>
                <select className={FIELD} value={methodIndex} onChange={(e) => { setMethodIndex(Number(e.target.value)); setQuote(null); }}>
                  {group.methods.map((m, i) => <option key={i} value={i}>{gatewayName(m)}</option>)}
                </select>
              </label>
            ) : null}
            <input className={FIELD} type="email" data-testid="guest-email" placeholder={t("account.guest.email")} value={email} onChange={(e) => setEmail(e.target.value)} />
            <input className={FIELD} type="password" data-testid="guest-password" placeholder={t("account.guest.password")} value={password} onChange={(e) => setPassword(e.target.value)} />
            <input className={FIELD} type="password" data-testid="guest-confirm" placeholder={t("account.guest.confirmPassword")} value={confirm} onChange={(e) => setConfirm(e.target.value)} />
            {answer.couponsEnabled ? (
              <div className="flex gap-2">
                <input className={FIELD} data-testid="guest-coupon" disabled={quote !== null} placeholder={t("account.guest.coupon")} value={coupon} onChange={(e) => setCoupon(e.target.value)} />
                {quote ? (
                  <button type="button" className={BUTTON} onClick={() => { setQuote(null); setCoupon(""); }}>{t("account.guest.remove")}</button>
                ) : (
                  <button type="button" className={BUTTON} data-testid="guest-coupon-apply" disabled={checking} onClick={() => void applyCoupon()}>{t("account.guest.validate")}</button>
                )}
              </div>
            ) : null}
            {quote?.discount_minor ? <div className="flex justify-between text-sm text-emerald-700" data-testid="guest-discount"><span>{t("account.guest.discount")}</span><span>−{yuan(quote.discount_minor)}</span></div> : null}
            <div className="flex justify-between font-semibold"><span>{t("account.guest.total")}</span><span data-testid="guest-total">{yuan(shown.amount_minor + (shown.fee_minor ?? 0))}</span></div>
            <label className="flex items-start gap-2 text-sm">
              <input type="checkbox" data-testid="guest-terms" checked={terms} onChange={(e) => setTerms(e.target.checked)} />
              <span>
                {t("account.guest.terms")}
                {offer.terms_url ? <> <a className="underline" href={offer.terms_url} target="_blank" rel="noopener noreferrer">{t("account.guest.termsLink")}</a></> : null}
              </span>
            </label>
            <button type="button" className={PRIMARY} data-testid="guest-submit" disabled={busy || !terms} onClick={() => void submit()}>{t("account.guest.submit")}</button>
          </div>
        )}
      </div>
    </main>
  );
}
