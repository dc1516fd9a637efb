// The profile (`/dashboard/profile/`, `?tab=security` opens the security section): the account
// record with its masked e-mail, the current plan card, the subscription reset, the password
// change and the compact order history.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSearchParams } from "react-router";
import { changePassword, getSubscribe, getUserCommConfig, getUserInfo, resetPassword, resetSecurity, sendEmailCode } from "../../../lib/api/panel-api";
import { formatMoney, panelCurrencySymbol } from "../../../lib/money";
import { showError, showInfo } from "../../../lib/toast";
import { BUTTON, CARD, FIELD, PRIMARY, formatBytes, formatDate, mappedOr, type Rec } from "../account/ui";
import { ConfirmDialog } from "../order/ConfirmDialog";
import { OrderHistory } from "./orders/OrderHistory";
import { checkPasswordForm, maskEmail, timeLeft } from "./profile-logic";

function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const tick = () => setNow(Date.now());
    const timer = window.setInterval(tick, intervalMs);
    window.addEventListener("focus", tick);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", tick);
    };
  }, [intervalMs]);
  return now;
}

export function UsageBar({ used, total, threshold = 90 }: { used: number; total: number; threshold?: number }) {
  const percent = total > 0 ? Math.min(100, (used / total) * 100) : 0;
  const colour = percent >= 100 ? "bg-red-500" : percent >= threshold ? "bg-amber-500" : "bg-emerald-500";
  return (
    <div className="h-2 w-full overflow-hidden rounded-full bg-slate-200 dark:bg-slate-800" role="progressbar" aria-valuenow={Math.round(percent)} aria-valuemin={0} aria-valuemax={100}>
      <div className={"h-full " + colour} style={{ width: percent + "%" }} />
    </div>
  );
}

function PlanCard() {
  const { t, i18n } = useTranslation();
  const [sub, setSub] = useState<Rec | null>(null);
  const [failed, setFailed] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [resetting, setResetting] = useState(false);
  const now = useNow(60_000);

  const load = () => {
    setFailed(false);
    getSubscribe()
      .then((s) => setSub(s as Rec))
      .catch(() => setFailed(true));
  };
  useEffect(load, []);

  const reset = async () => {
    if (resetting) return;
    setResetting(true);
    try {
      await resetSecurity();
      setConfirming(false);
      showInfo(t("account.profile.resetDone"));
      load();
    } catch (e) {
      showError(mappedOr(e, t("account.profile.resetFailed")));
    } finally {
      setResetting(false);
    }
  };

  if (failed) {
    return (
      <div className={CARD + " flex items-center gap-3 text-sm"}>
        <span>{t("account.profile.loadFailed")}</span>
        <button type="button" className={BUTTON} onClick={load}>{t("common.actions.retry")}</button>
      </div>
    );
  }
  if (!sub) return <div className={CARD + " h-32 animate-pulse"} />;
  const hasPlan = sub.plan_id !== null && sub.plan_id !== undefined;
  const planName = hasPlan ? String((sub.plan as Rec | undefined)?.name ?? t("account.profile.notAvailable")) : t("account.profile.noSubscription");
  const expiry = typeof sub.expired_at === "number" && sub.expired_at > 0 ? sub.expired_at : null;
  const used = (Number(sub.u) || 0) + (Number(sub.d) || 0);
  const total = Number(sub.transfer_enable) || 0;
  const left = expiry !== null ? timeLeft(expiry * 1000, now) : null;
  const leftText =
    left === null ? "-" : left.kind === "expired" ? t("account.profile.expired") : left.kind === "days" ? t("account.profile.daysHours", { days: left.days, hours: left.hours }) : t("account.profile.hoursMinutes", { hours: left.hours, minutes: left.minutes });

  return (
    <div className={CARD + " flex flex-col gap-3"} data-testid="profile-plan">
      <div className="flex items-center justify-between">
        <h2 className="font-semibold">{t("account.profile.currentPlan")}</h2>
        <button type="button" className={BUTTON} onClick={() => setConfirming(true)}>{t("account.profile.resetUrl")}</button>
      </div>
      <div className="text-lg font-semibold">{planName}</div>
      <dl className="grid grid-cols-2 gap-2 text-sm">
        <dt className="text-slate-500">{t("account.profile.expiry")}</dt>
        <dd>{!hasPlan ? t("account.profile.noSubscription") : expiry === null ? t("account.profile.noExpiry") : formatDate(expiry, i18n.language)}</dd>
        <dt className="text-slate-500">{t("account.profile.remaining")}</dt>
        <dd data-testid="profile-time-left">{expiry === null ? "-" : leftText}</dd>
      </dl>
      {hasPlan && total > 0 ? (
        <>
          <UsageBar used={used} total={total} />
          <div className="flex justify-between text-xs text-slate-500">
            <span>{t("account.profile.usedTraffic")}: {formatBytes(used)}</span>
            <span>{t("account.profile.remainingTraffic")}: {formatBytes(Math.max(0, total - used))}</span>
          </div>
        </>
      ) : null}
      {confirming ? (
        <ConfirmDialog title={t("account.profile.warning")} body={t("account.profile.resetBody")} busy={resetting} onCancel={() => setConfirming(false)} onConfirm={() => void reset()} />
      ) : null}
    </div>
  );
}

function PasswordForm({ email }: { email: string }) {
  const { t } = useTranslation();
  const [method, setMethod] = useState<"old" | "code">("old");
  const [first, setFirst] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);

  const submit = async () => {
    if (busy) return;
    const problem = checkPasswordForm({ first, password, confirm });
    if (problem) {
      showError(t("account.profile." + problem));
      return;
    }
    setBusy(true);
    try {
      if (method === "old") await changePassword(first, password);
      else await resetPassword(email, first, password);
      showInfo(t("account.profile.changed"));
      setFirst("");
      setPassword("");
      setConfirm("");
    } catch (e) {
      showError(mappedOr(e, t("account.profile.changeFailed")));
    } finally {
      setBusy(false);
    }
  };

  const send = async () => {
    if (sending || email === "") return;
    setSending(true);
    try {
      await sendEmailCode(email);
      showInfo(t("account.profile.codeSent"));
    } catch {
      // The request function has shown the panel's message.
    } finally {
      setSending(false);
    }
  };

  return (
    <div className={CARD + " flex max-w-md flex-col gap-3"} data-testid="password-form">
      <h2 className="font-semibold">{t("account.profile.changePassword")}</h2>
      <div className="flex gap-2" role="radiogroup">
        {(["old", "code"] as const).map((m) => (
          <button key={m} type="button" role="radio" aria-checked={method === m} className={method === m ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON} onClick={() => { setMethod(m); setFirst(""); }}>
            {m === "old" ? t("account.profile.methodOld") : t("account.profile.methodCode")}
          </button>
        ))}
      </div>
      <div className="flex gap-2">
        <input
          className={FIELD}
          type={method === "old" ? "password" : "text"}
          data-testid="password-first"
          placeholder={method === "old" ? t("account.profile.oldPassword") : t("account.profile.code")}
          value={first}
          onChange={(e) => setFirst(e.target.value)}
        />
        {method === "code" ? <button type="button" className={BUTTON} disabled={sending} onClick={() => void send()}>{t("account.profile.sendCode")}</button> : null}
      </div>
      <input className={FIELD} type="password" data-testid="password-new" placeholder={t("account.profile.newPassword")} value={password} onChange={(e) => setPassword(e.target.value)} />
      <input className={FIELD} type="password" data-testid="password-confirm" placeholder={t("account.profile.confirmPassword")} value={confirm} onChange={(e) => setConfirm(e.target.value)} />
      <button type="button" className={PRIMARY} data-testid="password-submit" disabled={busy} onClick={() => void submit()}>{t("account.profile.submit")}</button>
    </div>
  );
}

export function ProfilePage() {
  const { t, i18n } = useTranslation();
  const [params, setParams] = useSearchParams();
  const tab = params.get("tab") === "security" ? "security" : params.get("tab") === "orders" ? "orders" : "info";
  const [user, setUser] = useState<Rec | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [showEmail, setShowEmail] = useState(false);
  const [symbol, setSymbol] = useState("¥");
  const generation = useRef(0);

  const load = () => {
    const mine = ++generation.current;
    setFailed(null);
    // The balance is money in the panel's currency: its symbol comes with the user record.
    Promise.all([getUserInfo(), getUserCommConfig().catch(() => null)])
      .then(([u, config]) => {
        if (mine !== generation.current) return;
        setSymbol(panelCurrencySymbol(config, "¥"));
        setUser(u as Rec);
      })
      .catch((e) => {
        if (mine === generation.current) setFailed(mappedOr(e, t("account.profile.loadFailed")));
      });
  };
  useEffect(load, []);
  const email = typeof user?.email === "string" ? user.email : "";

  return (
    <section className="mx-auto flex w-full max-w-5xl flex-col gap-4 p-4 md:p-8" data-testid="profile-page">
      <header>
        <h1 className="text-2xl font-bold">{t("dashboard.screens.profile")}</h1>
        <p className="text-sm text-slate-500">{t("account.profile.subtitle")}</p>
      </header>
      <nav className="flex gap-2" role="tablist">
        {(["info", "security", "orders"] as const).map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={tab === name}
            data-testid={"profile-tab-" + name}
            className={tab === name ? PRIMARY.replace("px-4 py-2", "px-3 py-1.5") : BUTTON}
            onClick={() => setParams(name === "info" ? {} : { tab: name })}
          >
            {t("account.profile." + name)}
          </button>
        ))}
      </nav>
      {failed ? (
        <div role="alert" className="flex items-center gap-3 text-sm text-red-700">
          <span>{t("account.profile.loadFailed")}: {failed}</span>
          <button type="button" className={BUTTON} onClick={load}>{t("common.actions.retry")}</button>
        </div>
      ) : null}
      {tab === "info" ? (
        <>
          <div className={CARD}>
            <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-sm">
              <dt className="text-slate-500">{t("account.profile.email")}</dt>
              <dd className="flex items-center gap-2">
                <span data-testid="profile-email">{user ? (showEmail ? email : maskEmail(email)) : "-"}</span>
                {user && !showEmail ? <button type="button" className="text-xs underline" onClick={() => setShowEmail(true)}>{t("account.profile.show")}</button> : null}
              </dd>
              <dt className="text-slate-500">{t("account.profile.balance")}</dt>
              <dd data-testid="profile-balance">{formatMoney(user?.balance, { symbol }, i18n.language)}</dd>
              <dt className="text-slate-500">{t("account.profile.createdAt")}</dt>
              <dd>{formatDate(user?.created_at, i18n.language)}</dd>
            </dl>
          </div>
          <PlanCard />
          <div className={CARD}>
            <h2 className="mb-3 font-semibold">{t("account.profile.orders")}</h2>
            <OrderHistory compact />
          </div>
        </>
      ) : tab === "security" ? (
        <PasswordForm email={email} />
      ) : (
        <OrderHistory />
      )}
    </section>
  );
}
