// The built-in API proxy block: the route of this app's panel requests through the panel's proxy
// node. The same component stands in the settings screen and in the sign-in pages' dialog; the
// host learns of a changed route through `onRouteChanged`.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { loadDeploymentConfig } from "../../../lib/api/deployment";
import { transportConfigure, transportOp } from "../../../lib/api/transport";
import { showInfo } from "../../../lib/toast";
import { ApiProxyController, displayState, failureKey, POLL_INTERVAL_MS, usable, type ProxyOps } from "./api-proxy-controller";
import { BUTTON, Row, Section, Switch } from "./ui";

export function nativeProxyOps(): ProxyOps {
  const { middlewareUrl, mapToken } = loadDeploymentConfig();
  return {
    status: () => transportOp("status"),
    configure: () => transportConfigure(middlewareUrl, mapToken, true),
    test: () => transportOp("test", { origin: middlewareUrl, map_token: mapToken }),
    enable: (enabled) => transportOp("enable", { enabled }),
  };
}

export function ApiProxyBlock({ ops, onRouteChanged }: { ops?: ProxyOps; onRouteChanged?: () => void }) {
  const { t } = useTranslation();
  const controller = useMemo(
    () =>
      new ApiProxyController(ops ?? nativeProxyOps(), {
        reloaded: () => showInfo(t("apiProxy.reloaded")),
        routeChanged: () => onRouteChanged?.(),
      }),
    // One controller for the life of the block.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const state = useSyncExternalStore(
    (fn) => controller.subscribe(fn),
    () => controller.get(),
  );

  useEffect(() => {
    void controller.run("load");
    const poll = () => void controller.poll();
    const timer = window.setInterval(poll, POLL_INTERVAL_MS);
    window.addEventListener("focus", poll);
    document.addEventListener("visibilitychange", poll);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", poll);
      document.removeEventListener("visibilitychange", poll);
      controller.dispose();
    };
  }, [controller]);

  const display = displayState(state);
  const canUse = usable(state.status);
  const idle = state.running === null;
  const failure = failureKey(state);
  const status = state.status;
  const enabled = status?.enabled === true;
  const switchDisabled = enabled ? !controller.canStart("disable") : !(canUse && idle);
  const latencyText =
    state.running === "test"
      ? t("account.settings.apiProxy.testing")
      : state.latency !== null
        ? t("account.settings.core.milliseconds", { value: state.latency })
        : state.latencyFailed
          ? "—"
          : t("account.settings.apiProxy.notTested");

  return (
    <Section title={t("apiProxy.title")} hint={t("apiProxy.hint")} testId="api-proxy-block">
      <div className="flex items-center gap-3">
        <span data-testid="api-proxy-badge" className="rounded-full bg-slate-100 px-2.5 py-0.5 text-xs font-semibold dark:bg-slate-800">
          {t("account.settings.apiProxy." + display.badge)}
        </span>
        <span className="text-sm text-slate-500 dark:text-slate-400" data-testid="api-proxy-hint">
          {t(display.hint)}
        </span>
      </div>
      <Row label={t("account.settings.apiProxy.use")}>
        <Switch
          testId="api-proxy-switch"
          label={t("account.settings.apiProxy.use")}
          checked={enabled}
          disabled={switchDisabled}
          onChange={(next) => void controller.run(next ? "enable" : "disable")}
        />
      </Row>
      <Row label={t("account.settings.apiProxy.latency")}>
        <div className="flex items-center gap-3">
          <span data-testid="api-proxy-latency" className="text-sm tabular-nums">{latencyText}</span>
          {canUse ? (
            <button type="button" className={BUTTON} data-testid="api-proxy-test" disabled={!idle} onClick={() => void controller.run("test")}>
              {t("account.settings.apiProxy.test")}
            </button>
          ) : null}
          <button type="button" className={BUTTON} data-testid="api-proxy-reload" disabled={!idle} onClick={() => void controller.run("reload")}>
            {t("account.settings.apiProxy.reload")}
          </button>
        </div>
      </Row>
      {status?.cached && failure === null && !status.bypassed ? (
        <p className="text-sm text-amber-700 dark:text-amber-400">{t("account.settings.apiProxy.cached")}</p>
      ) : null}
      {failure !== null && failure !== display.hint ? (
        <p role="alert" data-testid="api-proxy-failure" className="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-950 dark:text-red-300">
          {t(failure)}
        </p>
      ) : null}
    </Section>
  );
}
