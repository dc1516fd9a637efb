// "Connection": the proxy mode, the TUN switch and the privileged TUN service. One service action
// runs at a time; after each, whatever its outcome, the core store and the service status are read
// again. Service failures are toasts under one identifier so they replace each other.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { coreAction, CoreActionError } from "../../../lib/core/core-action";
import { useCoreStore } from "../../../lib/core/core-store";
import { toUserMessage } from "../../../lib/errors/error-mapper";
import { usePreferences } from "../../../lib/preferences";
import { BUTTON, Row, Section, Switch } from "./ui";

export const SERVICE_TOAST = "tun-service-operation";
const CANCELLED = "macOS administrator authorization was cancelled";

export interface ServiceStatus {
  installed: boolean;
  running: boolean;
  compatible: boolean;
  version: string;
}

function parseService(value: unknown): ServiceStatus | null {
  if (!value || typeof value !== "object") return null;
  const r = value as Record<string, unknown>;
  return {
    installed: r.installed === true,
    running: r.running === true,
    compatible: r.compatible === true,
    version: typeof r.version === "string" ? r.version : "",
  };
}

export function showServiceFailure(error: unknown): void {
  const raw = error instanceof CoreActionError ? error.raw : error instanceof Error ? error.message : String(error);
  const mapped = error instanceof CoreActionError ? error.message : toUserMessage(raw, undefined, "operationFailed");
  if (raw.includes(CANCELLED) || mapped === toUserMessage(CANCELLED)) {
    toast.info(mapped, { id: SERVICE_TOAST });
  } else {
    toast.error(mapped, { id: SERVICE_TOAST });
  }
}

const MODES = ["rule", "global", "direct"] as const;

export function ConnectionSection({ native }: { native: boolean }) {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const storeBusy = useCoreStore((s) => s.busy);
  const storeError = useCoreStore((s) => s.error);
  const tunPreference = usePreferences((s) => s.tunEnabled);
  const [service, setService] = useState<ServiceStatus | null>(null);
  const [work, setWork] = useState<"reading" | "installing" | "removing" | null>(null);
  const working = useRef(false);
  const lastError = useRef<string | null>(storeError);

  const readStatus = async () => {
    try {
      setService(parseService(await coreAction("service-status")));
    } catch (e) {
      showServiceFailure(e);
    }
  };

  const reload = async () => {
    if (working.current) return;
    working.current = true;
    setWork("reading");
    try {
      await readStatus();
    } finally {
      working.current = false;
      setWork(null);
    }
  };

  const act = async (op: "install-service" | "uninstall-service") => {
    if (working.current || storeBusy) return;
    working.current = true;
    setWork(op === "install-service" ? "installing" : "removing");
    toast.dismiss(SERVICE_TOAST);
    try {
      setService(parseService(await coreAction(op)));
    } catch (e) {
      showServiceFailure(e);
    }
    try {
      useCoreStore.getState().receive(await coreAction("status"));
    } catch {
      // The store keeps its snapshot; the next core-state brings it up to date.
    }
    await readStatus();
    working.current = false;
    setWork(null);
  };

  useEffect(() => {
    if (native) void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [native]);

  // A new core-store error while no service action runs is shown like a service failure.
  useEffect(() => {
    if (storeError && storeError !== lastError.current && !working.current) showServiceFailure(new Error(storeError));
    lastError.current = storeError;
  }, [storeError]);

  // The store shows its own failures; these only start its flows.
  const changeMode = (mode: string) => void useCoreStore.getState().mode(mode);
  const changeTun = (enabled: boolean) => void useCoreStore.getState().setTun(enabled);

  const ready = !!service && service.installed && service.running && service.compatible;
  const statusLine = !native
    ? t("account.settings.desktopOnly")
    : work === "reading" && !service
      ? t("account.settings.loading")
      : work === "installing" || work === "removing"
        ? t("account.settings.connection.waiting")
        : ready
          ? t("account.settings.connection.ready", { version: service!.version })
          : service?.installed
            ? t("account.settings.connection.repairRequired")
            : service
              ? t("account.settings.connection.notInstalled")
              : t("account.settings.loading");
  const blocked = work !== null || storeBusy || !native;

  return (
    <Section title={t("account.settings.connection.title")} testId="connection-settings">
      <Row label={t("account.settings.connection.proxyMode")} hint={native ? undefined : t("account.settings.desktopOnly")}>
        <div className="inline-flex overflow-hidden rounded-lg border border-slate-300 dark:border-slate-700" role="radiogroup">
          {MODES.map((mode) => (
            <button
              key={mode}
              type="button"
              role="radio"
              aria-checked={snapshot.mode === mode}
              data-testid={"settings-mode-" + mode}
              disabled={!native || storeBusy}
              onClick={() => changeMode(mode)}
              className={"px-3 py-1.5 text-sm disabled:opacity-50 " + (snapshot.mode === mode ? "brand-button text-white" : "")}
            >
              {t("account.settings.connection." + mode)}
            </button>
          ))}
        </div>
      </Row>
      {native ? (
        <>
          <Row label={t("account.settings.connection.tun")} hint={t("account.settings.connection.tunHint")}>
            <div className="flex items-center gap-2">
              <span className="text-xs text-slate-500">
                {tunPreference ? t("account.settings.connection.tunOn") : t("account.settings.connection.tunOff")}
              </span>
              <Switch
                testId="settings-tun"
                label={t("account.settings.connection.tun")}
                checked={tunPreference}
                disabled={storeBusy || work !== null}
                onChange={(next) => changeTun(next)}
              />
            </div>
          </Row>
          <div className="flex flex-col gap-2">
            <div className="text-sm font-medium">{t("account.settings.connection.service")}</div>
            <p className="text-xs text-slate-500 dark:text-slate-400">{t("account.settings.connection.serviceHint")}</p>
            <p className="text-sm" data-testid="service-status">{statusLine}</p>
            <div className="flex flex-wrap gap-2">
              <button type="button" className={BUTTON} data-testid="service-install" disabled={blocked} onClick={() => void act("install-service")}>
                {service?.installed ? t("account.settings.connection.repair") : t("account.settings.connection.install")}
              </button>
              {service?.installed ? (
                <button type="button" className={BUTTON} data-testid="service-uninstall" disabled={blocked} onClick={() => void act("uninstall-service")}>
                  {t("account.settings.connection.uninstall")}
                </button>
              ) : null}
              <button type="button" className={BUTTON} data-testid="service-reload" disabled={blocked} onClick={() => void reload()}>
                {t("account.settings.reload")}
              </button>
            </div>
          </div>
        </>
      ) : null}
    </Section>
  );
}
