// Password reset by e-mail code (`/forgot-password`). Errors are shown as the panel wrote them.
import { useCallback, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { resetPassword, sendEmailCode } from "../../lib/api/panel-api";
import { toUserMessage } from "../../lib/errors/error-mapper";
import { showInfo } from "../../lib/toast";
import { fieldClass } from "../auth-layout/AuthForm";
import { AuthLayout, BrandMark } from "../auth-layout/AuthLayout";
import { greetingKey } from "../auth-layout/greeting";
import { SignedOutOnly } from "../frame/guards";

function ResetForm() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);

  const send = async () => {
    if (email.trim() === "") return setError(t("auth.form.enterEmail"));
    setSending(true);
    try {
      await sendEmailCode(email.trim());
      showInfo(t("auth.form.codeSent"));
    } catch (failure) {
      setError(toUserMessage(failure));
    } finally {
      setSending(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError("");
    if (email.trim() === "") return setError(t("auth.form.enterEmail"));
    if (code.trim() === "") return setError(t("auth.form.enterEmailCode"));
    if (password !== confirm) return setError(t("auth.form.passwordsDiffer"));
    setBusy(true);
    try {
      await resetPassword(email.trim(), code.trim(), password);
      showInfo(t("auth.forgot.success"));
      void navigate("/login");
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      setBusy(false);
    }
  };

  return (
    <form onSubmit={submit} className="flex flex-col gap-3" noValidate>
      <h1 className="text-2xl font-bold">{t("auth.forgot.title")}</h1>
      <p className="mb-2 text-slate-500">{t("auth.forgot.subtitle")}</p>
      {error && (
        <p role="alert" className="text-sm text-red-600">
          {error}
        </p>
      )}
      <input className={fieldClass} type="email" autoComplete="email" placeholder={t("auth.form.email")} value={email} onChange={(e) => setEmail(e.target.value)} />
      <div className="flex gap-2">
        <input className={fieldClass} inputMode="numeric" placeholder={t("auth.form.emailCode")} value={code} onChange={(e) => setCode(e.target.value)} />
        <button type="button" className="shrink-0 rounded-xl border border-slate-300 px-3 text-sm disabled:opacity-50 dark:border-slate-700" disabled={sending || email.trim() === ""} onClick={() => void send()}>
          {sending ? t("auth.form.sending") : t("auth.form.sendCode")}
        </button>
      </div>
      <input className={fieldClass} type="password" autoComplete="new-password" placeholder={t("auth.forgot.newPassword")} value={password} onChange={(e) => setPassword(e.target.value)} />
      <input className={fieldClass} type="password" autoComplete="new-password" placeholder={t("auth.forgot.confirmPassword")} value={confirm} onChange={(e) => setConfirm(e.target.value)} />
      <button type="submit" disabled={busy} className="brand-button rounded-xl px-4 py-3 font-medium disabled:opacity-60">
        {t("auth.forgot.submit")}
      </button>
    </form>
  );
}

export function ForgotPasswordPage() {
  const { t } = useTranslation();
  const target = useCallback(() => "/dashboard", []);
  return (
    <SignedOutOnly target={target}>
      <AuthLayout greeting={t(greetingKey(new Date().getHours()))}>
        <BrandMark />
        <ResetForm />
      </AuthLayout>
    </SignedOutOnly>
  );
}
