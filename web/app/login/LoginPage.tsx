// The sign-in page (`/login`): the e-mail form. A signed-in user is sent on to the pending
// return path.
import { useCallback, useRef, useState, type FormEvent } from "react";
import { useLocation, useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { login } from "../../lib/api/panel-api";
import { setAuth } from "../../lib/auth";
import { toUserMessage } from "../../lib/errors/error-mapper";
import { showInfo } from "../../lib/toast";
import { AuthLayout, BrandMark } from "../auth-layout/AuthLayout";
import { greetingKey } from "../auth-layout/greeting";
import { SignedOutOnly } from "../frame/guards";
import { returnPath } from "./return-path";

const field = "w-full rounded-xl border border-slate-300 bg-transparent px-3 py-2 dark:border-slate-700";

function LoginForm() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const locked = useRef(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (locked.current) return;
    if (email.trim() === "") {
      setError(t("auth.form.enterEmail"));
      return;
    }
    locked.current = true;
    setSubmitting(true);
    setError("");
    try {
      const result = await login(email.trim(), password);
      setAuth(result.token, result.authData, email.trim());
      showInfo(t("auth.login.success"));
      void navigate(returnPath(location.search), { replace: true });
    } catch (failure) {
      locked.current = false;
      setError(toUserMessage(failure));
      setSubmitting(false);
    }
  };

  return (
    <form onSubmit={submit} className="flex flex-col gap-3">
      <h1 className="mb-2 text-2xl font-bold">{t("auth.login.title")}</h1>
      {error && (
        <p role="alert" className="text-sm text-red-600">
          {error}
        </p>
      )}
      <input className={field} type="email" autoComplete="email" placeholder={t("auth.form.email")} value={email} onChange={(e) => setEmail(e.target.value)} />
      <input
        className={field}
        type="password"
        autoComplete="current-password"
        placeholder={t("auth.form.password")}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <button type="submit" disabled={submitting} className="brand-button rounded-xl px-4 py-3 font-medium disabled:opacity-60">
        {t("auth.login.submit")}
      </button>
    </form>
  );
}

export function LoginPage() {
  const { t } = useTranslation();
  const location = useLocation();
  const target = useCallback(() => returnPath(location.search), [location.search]);
  return (
    <SignedOutOnly target={target}>
      <AuthLayout greeting={t(greetingKey(new Date().getHours()))}>
        <BrandMark />
        <LoginForm />
      </AuthLayout>
    </SignedOutOnly>
  );
}
