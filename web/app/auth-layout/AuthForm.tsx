// The sign-in and registration form (one component, two modes) with the e-mail channel: the
// registration configuration decides whether an e-mail code and an invite code are required and
// which e-mail domains are allowed. One submission at a time; the form stays locked after success.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { getRegistrationConfig, login, register, sendEmailCode } from "../../lib/api/panel-api";
import { setAuth } from "../../lib/auth";
import { toUserMessage } from "../../lib/errors/error-mapper";
import { showInfo } from "../../lib/toast";
import { returnPath } from "../login/return-path";
import { checkRegistration, emailName, readRegistrationConfig, type RegistrationConfig } from "./registration";

export const fieldClass = "w-full rounded-xl border border-slate-300 bg-transparent px-3 py-2 dark:border-slate-700";
const buttonClass = "brand-button rounded-xl px-4 py-3 font-medium disabled:opacity-60";

function visualOnScreen(): boolean {
  const visual = document.querySelector("[data-testid=auth-visual]");
  return !!visual && getComputedStyle(visual).display !== "none";
}

export function AuthForm({ mode }: { mode: "login" | "sign-up" }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const query = new URLSearchParams(location.search);
  const invitedBy = mode === "sign-up" ? query.get("code") : null;

  const [config, setConfig] = useState<RegistrationConfig | null>(null);
  const [email, setEmail] = useState("");
  const [name, setName] = useState("");
  const [suffix, setSuffix] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [emailCode, setEmailCode] = useState("");
  const [inviteCode, setInviteCode] = useState(invitedBy ?? "");
  const [error, setError] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [sending, setSending] = useState(false);
  const locked = useRef(false);

  useEffect(() => {
    let live = true;
    getRegistrationConfig()
      .then((raw) => {
        if (!live) return;
        const next = readRegistrationConfig(raw);
        setConfig(next);
        setSuffix(next.suffixes[0] ?? "");
      })
      .catch((failure: unknown) => {
        if (live) setError(toUserMessage(failure));
      });
    return () => {
      live = false;
    };
  }, []);

  const suffixes = mode === "sign-up" ? (config?.suffixes ?? []) : [];
  const address = suffixes.length > 0 ? (name.trim() === "" ? "" : name.trim() + suffix) : email.trim();

  const sendCode = async () => {
    if (address === "") {
      setError(t("auth.form.enterEmail"));
      return;
    }
    setSending(true);
    try {
      await sendEmailCode(address);
      showInfo(t("auth.form.codeSent"));
    } catch (failure) {
      setError(toUserMessage(failure));
    } finally {
      setSending(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (locked.current) return;
    setError("");
    if (address === "") return setError(t("auth.form.enterEmail"));
    if (mode === "sign-up") {
      const problem = checkRegistration(config ?? { emailVerify: false, inviteForce: false, suffixes: [] }, { password, confirm, emailCode, inviteCode });
      if (problem) return setError(t(problem));
    }
    locked.current = true;
    setSubmitting(true);
    try {
      const result =
        mode === "login"
          ? await login(address, password)
          : await register({
              email: address,
              password,
              ...(config?.emailVerify ? { emailCode: emailCode.trim() } : {}),
              ...(inviteCode.trim() !== "" ? { inviteCode: inviteCode.trim() } : {}),
            });
      setAuth(result.token, result.authData, address);
      showInfo(t(mode === "login" ? "auth.login.success" : "auth.signUp.success"));
      const next = mode === "login" ? returnPath(location.search) : "/dashboard/";
      // With the decorative visual on screen the page moves on after its moment of success.
      const delay = visualOnScreen() ? 1000 : 0;
      window.setTimeout(() => void navigate(next, { replace: true }), delay);
    } catch (failure) {
      locked.current = false;
      setSubmitting(false);
      setError(toUserMessage(failure));
    }
  };

  if (mode === "sign-up" && config === null && error === "") {
    return <p className="text-slate-500" data-testid="auth-form-loading">{t("common.loading")}</p>;
  }

  return (
    <form onSubmit={submit} className="flex flex-col gap-3" noValidate>
      <h1 className="mb-2 text-2xl font-bold">{t(mode === "login" ? "auth.login.title" : "auth.signUp.title")}</h1>
      {error && (
        <p role="alert" className="text-sm text-red-600">
          {error}
        </p>
      )}
      {suffixes.length > 0 ? (
        <div className="flex gap-2">
          <input className={fieldClass} placeholder={t("auth.form.emailName")} value={name} onChange={(e) => setName(emailName(e.target.value))} />
          <select className={fieldClass + " w-auto"} aria-label={t("auth.form.chooseSuffix")} value={suffix} onChange={(e) => setSuffix(e.target.value)}>
            {suffixes.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </div>
      ) : (
        <input className={fieldClass} type="email" autoComplete="email" placeholder={t("auth.form.email")} value={email} onChange={(e) => setEmail(e.target.value)} />
      )}
      <input
        className={fieldClass}
        type="password"
        autoComplete={mode === "login" ? "current-password" : "new-password"}
        placeholder={t("auth.form.password")}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      {mode === "sign-up" && (
        <>
          <input className={fieldClass} type="password" autoComplete="new-password" placeholder={t("auth.form.confirmPassword")} value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          {config?.emailVerify && (
            <div className="flex gap-2">
              <input className={fieldClass} inputMode="numeric" placeholder={t("auth.form.emailCode")} value={emailCode} onChange={(e) => setEmailCode(e.target.value)} />
              <button type="button" className="shrink-0 rounded-xl border border-slate-300 px-3 text-sm disabled:opacity-50 dark:border-slate-700" disabled={sending || address === ""} onClick={() => void sendCode()}>
                {sending ? t("auth.form.sending") : t("auth.form.sendCode")}
              </button>
            </div>
          )}
          <input
            className={fieldClass}
            placeholder={t("auth.form.inviteCode")}
            value={inviteCode}
            readOnly={invitedBy !== null}
            onChange={(e) => setInviteCode(e.target.value)}
          />
        </>
      )}
      <button type="submit" disabled={submitting} className={buttonClass}>
        {t(mode === "login" ? "auth.login.submit" : "auth.signUp.submit")}
      </button>
      <p className="text-center text-sm text-slate-500">
        {mode === "login" ? (
          <>
            {t("auth.form.noAccount")}{" "}
            <Link className="font-medium underline-offset-4 hover:underline" to="/sign-up/">
              {t("auth.signUp.title")}
            </Link>
            {" · "}
            <Link className="font-medium underline-offset-4 hover:underline" to="/forgot-password/">
              {t("auth.form.forgotPassword")}
            </Link>
          </>
        ) : (
          <>
            {t("auth.form.haveAccount")}{" "}
            <Link className="font-medium underline-offset-4 hover:underline" to="/login/">
              {t("auth.login.title")}
            </Link>
          </>
        )}
      </p>
    </form>
  );
}
