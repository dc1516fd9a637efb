// "Sign in on the website": the button, and while an attempt waits, the code to enter on the
// website with the buttons to open it again or give up. Leaving the page cancels the attempt.
import { useEffect, useMemo, useState } from "react";
import i18next from "i18next";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { Globe, Loader2 } from "lucide-react";
import { middlewareClient } from "../../lib/api/middleware-client";
import { currentAuthData, hydrateFromStorage, setAuth } from "../../lib/auth";
import { invoke, isNative } from "../../lib/bridge";
import { showError } from "../../lib/toast";
import { formatCode, WebsiteSignIn, type StartAnswer } from "../../lib/website-sign-in/website-sign-in";

async function handOff(answer: StartAnswer): Promise<void> {
  if (isNative()) {
    await invoke("open_app_login", { origin: answer.origin, id: answer.id });
    return;
  }
  window.open(answer.origin + "/app-authorize/?id=" + encodeURIComponent(answer.id), "_blank", "noopener,noreferrer");
}

export function WebsiteSignInPanel({ buttonClass }: { buttonClass: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState<StartAnswer | null>(null);

  const attempt = useMemo(
    () =>
      new WebsiteSignIn({
        middlewareOrigin: () => middlewareClient().origin,
        post: (path, body, signal) =>
          middlewareClient().middlewareFetch(path, {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify(body),
            credentials: "omit",
            cache: "no-store",
            redirect: "error",
            referrerPolicy: "no-referrer",
            signal,
          }),
        handOff,
        now: () => Date.now(),
        setTimer: (fn, ms) => window.setTimeout(fn, ms),
        clearTimer: (handle) => window.clearTimeout(handle as number),
        storedAuthData: currentAuthData,
        signIn: (authData, email) => setAuth("", authData, email),
        onWaiting: (answer) => setWaiting(answer),
        onDone: (outcome) => {
          setBusy(false);
          setWaiting(null);
          if (outcome.kind === "signed-in") {
            hydrateFromStorage();
            void navigate("/dashboard/", { replace: true });
          } else if (outcome.kind === "failed") {
            showError(i18next.t(outcome.messageKey), "website-sign-in");
          }
        },
      }),
    // One attempt object for the page's life; its callbacks read the current language.
    [navigate],
  );

  useEffect(() => () => attempt.cancel(), [attempt]);

  if (waiting) {
    return (
      <div className="flex flex-col gap-3 rounded-2xl border border-slate-200 p-5 dark:border-slate-800" data-testid="website-sign-in-code">
        <p className="select-all text-center font-mono text-4xl font-semibold tracking-widest">{formatCode(waiting.code)}</p>
        <p className="flex items-center justify-center gap-2 text-sm text-slate-500">
          <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />
          {new URL(waiting.origin).host}
        </p>
        <p className="text-sm text-slate-600 dark:text-slate-300">{t("auth.website.hint")}</p>
        <button
          type="button"
          className={buttonClass + " brand-button"}
          onClick={() =>
            void attempt.reopen().then((ok) => {
              if (!ok) showError(t("auth.website.unavailable"), "website-sign-in");
            })
          }
        >
          {t("auth.website.openWebsite")}
        </button>
        <button type="button" className={buttonClass + " border border-slate-300 dark:border-slate-700"} onClick={() => attempt.cancel()}>
          {t("common.actions.cancel")}
        </button>
      </div>
    );
  }

  return (
    <button
      type="button"
      className={buttonClass + " brand-button disabled:opacity-60"}
      data-testid="website-sign-in"
      disabled={busy}
      onClick={() => {
        if (attempt.active) return;
        setBusy(true);
        void attempt.start();
      }}
    >
      {busy ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" /> : <Globe className="h-4 w-4" aria-hidden="true" />}
      {t("auth.welcome.websiteSignIn")}
    </button>
  );
}
