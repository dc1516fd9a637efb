// The human-verification page (`/verify?redirect=`), reached when a panel request reports
// NEED_CAPTCHA: the middleware's widget, then back to where the user was.
import { createElement, useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { useTranslation } from "react-i18next";
import { middlewareClient } from "../../lib/api/middleware-client";
import { installCapFetchHook, loadCapSettings, loadCapWidget, verifyTarget } from "../../lib/cap/cap-client";
import { AuthLayout, BrandMark } from "../auth-layout/AuthLayout";
import { greetingKey } from "../auth-layout/greeting";

type Stage = { kind: "loading" } | { kind: "widget"; prompt: string } | { kind: "solved" } | { kind: "failed" };

export function VerifyPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const [stage, setStage] = useState<Stage>({ kind: "loading" });
  const holder = useRef<HTMLDivElement>(null);
  const target = verifyTarget(params.get("redirect"), window.location.href);

  useEffect(() => {
    let live = true;
    let restore: (() => void) | null = null;
    const client = middlewareClient();
    const fetcher = (path: string, init: RequestInit) => client.middlewareFetch(path, init);
    void (async () => {
      try {
        const settings = await loadCapSettings(fetcher);
        if (!live) return;
        if (!settings.enabled) {
          void navigate(target, { replace: true });
          return;
        }
        await loadCapWidget(fetcher);
        if (!live) return;
        restore = installCapFetchHook(client.origin + "/_cap/", fetcher);
        setStage({
          kind: "widget",
          prompt: settings.expireHours !== null ? t("common.verify.promptHours", { hours: settings.expireHours }) : t("common.verify.prompt"),
        });
      } catch (error) {
        console.warn("[Verify]", error);
        if (live) setStage({ kind: "failed" });
      }
    })();
    return () => {
      live = false;
      restore?.();
    };
  }, [navigate, target, t]);

  useEffect(() => {
    const element = holder.current?.querySelector("cap-widget");
    if (!element) return;
    const solved = () => setStage({ kind: "solved" });
    const failed = () => setStage({ kind: "failed" });
    element.addEventListener("solve", solved);
    element.addEventListener("error", failed);
    return () => {
      element.removeEventListener("solve", solved);
      element.removeEventListener("error", failed);
    };
  }, [stage.kind]);

  useEffect(() => {
    if (stage.kind !== "solved") return;
    const timer = window.setTimeout(() => void navigate(target, { replace: true }), 800);
    return () => window.clearTimeout(timer);
  }, [stage.kind, navigate, target]);

  return (
    <AuthLayout greeting={t(greetingKey(new Date().getHours()))}>
      <BrandMark />
      <h1 className="text-2xl font-bold">{t("common.verify.title")}</h1>
      <div ref={holder} className="mt-6 flex flex-col gap-4" data-testid="verify-stage" data-stage={stage.kind}>
        {stage.kind === "loading" && <p className="text-slate-500">{t("common.verify.loading")}</p>}
        {stage.kind === "widget" && (
          <>
            <p className="text-slate-600 dark:text-slate-300">{stage.prompt}</p>
            {createElement("cap-widget", {
              "data-cap-api-endpoint": middlewareClient().origin + "/_cap/",
              "data-cap-i18n-initial-state": t("common.verify.start"),
              "data-cap-i18n-verifying-label": t("common.verify.verifying"),
              "data-cap-i18n-solved-label": t("common.verify.verified"),
              "data-cap-i18n-error-label": t("common.verify.failed"),
              "data-cap-i18n-title": t("common.verify.title"),
            })}
          </>
        )}
        {stage.kind === "solved" && <p className="font-medium text-emerald-600">{t("common.verify.verified")}</p>}
        {stage.kind === "failed" && (
          <>
            <p className="text-red-600">{t("common.verify.failed")}</p>
            <button type="button" className="brand-button rounded-xl px-4 py-3 font-medium" onClick={() => window.location.reload()}>
              {t("common.verify.again")}
            </button>
          </>
        )}
      </div>
    </AuthLayout>
  );
}
