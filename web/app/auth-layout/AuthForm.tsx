// The sign-in and registration form (one component, two modes) with its e-mail and telephone
// channels: the registration configuration decides whether an e-mail code and an invite code
// are required, which e-mail domains are allowed, and whether (and for which countries) the
// telephone channel exists. One submission at a time; the form stays locked after success.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { getRegistrationConfig, login, loginTelephone, register, registerTelephone, sendEmailCode, sendSmsCode } from "../../lib/api/panel-api";
import { setAuth } from "../../lib/auth";
import { useBranding, useCustomization } from "../../lib/branding/BrandingProvider";
import { toUserMessage } from "../../lib/errors/error-mapper";
import { showInfo } from "../../lib/toast";
import { returnPath } from "../login/return-path";
import { allowedCountries, areaCode, flagPath, telephoneInput, telephoneToSend, type Country } from "./countries";
import { checkRegistration, emailName, readRegistrationConfig, type RegistrationConfig } from "./registration";
import { moveOnDelay, useVisualSignal } from "./visual-signal";

export const fieldClass = "w-full rounded-xl border border-slate-300 bg-transparent px-3 py-2 dark:border-slate-700";
const buttonClass = "brand-button rounded-xl px-4 py-3 font-medium disabled:opacity-60";

function visualOnScreen(): boolean {
  const visual = document.querySelector("[data-testid=auth-visual]");
  return !!visual && getComputedStyle(visual).display !== "none";
}

function CountryMenu({ countries, value, onChange }: { countries: Country[]; value: Country; onChange(c: Country): void }) {
  const { t } = useTranslation();
  return (
    <label className="relative flex shrink-0 items-center rounded-xl border border-slate-300 pl-2 dark:border-slate-700">
      <img src={flagPath(value.iso)} alt="" className="h-3.5 w-5 rounded-sm object-cover" data-testid="country-flag" />
      <select
        data-testid="country-menu"
        aria-label={t("signIn.country")}
        className="bg-transparent py-2 pl-1 pr-2 text-sm outline-none"
        value={value.iso}
        onChange={(e) => onChange(countries.find((c) => c.iso === e.target.value) ?? value)}
      >
        {countries.map((c) => (
          <option key={c.iso} value={c.iso}>
            {c.name} {c.dial}
          </option>
        ))}
      </select>
    </label>
  );
}

export function AuthForm({ mode }: { mode: "login" | "sign-up" }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const theme = useBranding();
  const customVisual = useCustomization()["auth.visual"] !== undefined;
  const raise = useVisualSignal((s) => s.raise);
  const query = new URLSearchParams(location.search);
  const invitedBy = mode === "sign-up" ? query.get("code") : null;

  const [config, setConfig] = useState<RegistrationConfig | null>(null);
  const [channel, setChannel] = useState<"email" | "phone">("email");
  const [email, setEmail] = useState("");
  const [name, setName] = useState("");
  const [suffix, setSuffix] = useState("");
  const [telephone, setTelephone] = useState("");
  const [country, setCountry] = useState<Country | null>(null);
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [emailCode, setEmailCode] = useState("");
  const [smsCode, setSmsCode] = useState("");
  const [inviteCode, setInviteCode] = useState(invitedBy ?? "");
  const [error, setError] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [sending, setSending] = useState(false);
  const locked = useRef(false);

  useEffect(() => {
    let live = true;
    useVisualSignal.setState({ state: "idle" });
    getRegistrationConfig()
      .then((raw) => {
        if (!live) return;
        const next = readRegistrationConfig(raw);
        setConfig(next);
        setSuffix(next.suffixes[0] ?? "");
        setCountry(allowedCountries(next.phoneWhitelist)[0] ?? null);
      })
      .catch((failure: unknown) => {
        if (live) setError(toUserMessage(failure));
      });
    return () => {
      live = false;
    };
  }, []);

  const countries = config ? allowedCountries(config.phoneWhitelist) : [];
  const phoneOffered = config?.phoneEnable === true && countries.length > 0;
  const phone = phoneOffered && channel === "phone" && country !== null;
  const suffixes = mode === "sign-up" ? (config?.suffixes ?? []) : [];
  const address = suffixes.length > 0 ? (name.trim() === "" ? "" : name.trim() + suffix) : email.trim();
  const number = telephoneToSend(telephone);
  const fail = (text: string) => {
    setError(text);
    raise("error");
  };

  const sendCode = async () => {
    if (phone ? number === "" : address === "") {
      setError(t(phone ? "auth.form.enterPhone" : "auth.form.enterEmail"));
      return;
    }
    setSending(true);
    try {
      if (phone) await sendSmsCode(number, areaCode(country!));
      else await sendEmailCode(address);
      showInfo(t("auth.form.codeSent"));
    } catch (failure) {
      fail(toUserMessage(failure));
    } finally {
      setSending(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (locked.current) return;
    setError("");
    if (phone && number === "") return fail(t("auth.form.enterPhone"));
    if (!phone && address === "") return fail(t("auth.form.enterEmail"));
    if (mode === "sign-up") {
      const problem = checkRegistration(config ?? { emailVerify: false, inviteForce: false }, {
        password,
        confirm,
        emailCode,
        inviteCode,
        channel: phone ? "phone" : "email",
        smsCode,
      });
      if (problem) return fail(t(problem));
    }
    locked.current = true;
    setSubmitting(true);
    try {
      const invite = inviteCode.trim() !== "" ? inviteCode.trim() : undefined;
      let result;
      if (phone) {
        const area = areaCode(country!);
        result =
          mode === "login"
            ? await loginTelephone(number, area, password)
            : await registerTelephone(number, area, password, smsCode.trim(), invite);
      } else {
        result =
          mode === "login"
            ? await login(address, password)
            : await register({
                email: address,
                password,
                ...(config?.emailVerify ? { emailCode: emailCode.trim() } : {}),
                ...(invite ? { inviteCode: invite } : {}),
              });
      }
      setAuth(result.token, result.authData, phone ? number : address);
      showInfo(t(mode === "login" ? "auth.login.success" : "auth.signUp.success"));
      raise("success");
      const next = mode === "login" ? returnPath(location.search) : "/dashboard/";
      const delay = moveOnDelay(visualOnScreen(), theme.authVisual === "image" && !customVisual);
      window.setTimeout(() => void navigate(next, { replace: true }), delay);
    } catch (failure) {
      locked.current = false;
      setSubmitting(false);
      fail(toUserMessage(failure));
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
      {phoneOffered && (
        <div role="radiogroup" aria-label={t("signIn.channel")} data-testid="channel-switch" className="grid grid-cols-2 gap-1 rounded-xl bg-slate-100 p-1 text-sm dark:bg-slate-800">
          {(["email", "phone"] as const).map((c) => (
            <button
              key={c}
              type="button"
              role="radio"
              aria-checked={channel === c}
              onClick={() => {
                setChannel(c);
                setError("");
              }}
              className={"rounded-lg py-1.5 " + (channel === c ? "bg-white font-semibold shadow dark:bg-slate-950" : "text-slate-500")}
            >
              {t("signIn." + c)}
            </button>
          ))}
        </div>
      )}
      {phone ? (
        <div className="flex gap-2">
          <CountryMenu countries={countries} value={country!} onChange={setCountry} />
          <input
            className={fieldClass}
            type="tel"
            autoComplete="tel-national"
            placeholder={t("signIn.telephone")}
            value={telephone}
            onChange={(e) => setTelephone(telephoneInput(e.target.value))}
          />
        </div>
      ) : suffixes.length > 0 ? (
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
          {(phone || config?.emailVerify) && (
            <div className="flex gap-2">
              {phone ? (
                <input className={fieldClass} inputMode="numeric" placeholder={t("signIn.smsCode")} value={smsCode} onChange={(e) => setSmsCode(e.target.value)} />
              ) : (
                <input className={fieldClass} inputMode="numeric" placeholder={t("auth.form.emailCode")} value={emailCode} onChange={(e) => setEmailCode(e.target.value)} />
              )}
              <button
                type="button"
                className="shrink-0 rounded-xl border border-slate-300 px-3 text-sm disabled:opacity-50 dark:border-slate-700"
                disabled={sending || (phone ? number === "" : address === "")}
                onClick={() => void sendCode()}
              >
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
