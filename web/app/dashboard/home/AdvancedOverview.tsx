// The advanced layout: the connection overview with status, exit address, traffic, network
// switches, LAN sharing, memory, live connections and service reachability.
import { useEffect, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { useTranslation } from "react-i18next";
import { Copy, Eye, EyeOff } from "lucide-react";
import { isNative } from "../../../lib/bridge";
import { coreAction } from "../../../lib/core/core-action";
import { useCoreStore } from "../../../lib/core/core-store";
import { formatBytes, formatRate, formatUptime, maskIp } from "../../../lib/core/format";
import { statOf } from "../../../lib/core/snapshot";
import { usePreferences } from "../../../lib/preferences";
import { showError, showInfo } from "../../../lib/toast";
import { ConnectButton } from "./ConnectButton";
import { ConnectionPanel } from "./ConnectionPanel";
import { SERVICES, useDiagnosis } from "./diagnosis";
import { ModeSelector } from "./ModeSelector";
import { NodePicker } from "./NodePicker";
import { Sparkline } from "./Sparkline";
import { StatusLine } from "./StatusBlock";
import { isTransitional, useDisplayPhase } from "./session-view";
import { WorldMap } from "./WorldMap";

function Card({ title, children, testId, className = "" }: { title?: string; children: ReactNode; testId?: string; className?: string }) {
  return (
    <section data-testid={testId} className={"rounded-2xl border border-slate-200 bg-white p-4 dark:border-slate-800 dark:bg-slate-900 " + className}>
      {title && <h2 className="mb-3 text-sm font-semibold text-slate-500">{title}</h2>}
      {children}
    </section>
  );
}

function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled: boolean; onChange(on: boolean): void }) {
  return (
    <label className="flex items-center justify-between gap-3 py-1 text-sm">
      {label}
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={"relative h-6 w-11 rounded-full transition disabled:opacity-50 " + (checked ? "bg-emerald-500" : "bg-slate-300 dark:bg-slate-600")}
      >
        <span className={"absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all " + (checked ? "left-5" : "left-0.5")} />
      </button>
    </label>
  );
}

function CopyButton({ value }: { value: string }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      aria-label={t("core.advanced.copy")}
      title={t("core.advanced.copy")}
      className="rounded-md p-1 text-slate-400 hover:text-slate-700"
      onClick={() => {
        const copy = navigator.clipboard?.writeText(value) ?? Promise.reject(new Error("no clipboard"));
        copy.then(
          () => showInfo(t("core.advanced.copied")),
          () => showError(t("core.advanced.copyFailed")),
        );
      }}
    >
      <Copy className="h-3.5 w-3.5" />
    </button>
  );
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

function TrafficCard({ direction }: { direction: "upload" | "download" }) {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const history = useCoreStore((s) => s.history);
  const connected = useDisplayPhase() === "connected";
  const series = history.map((h) => h[direction]);
  return (
    <Card title={t("core.rates." + direction)} testId={"traffic-" + direction}>
      {connected ? (
        <>
          <p className="text-2xl font-bold">{formatRate(snapshot[direction])}</p>
          {series.length > 1 ? (
            <Sparkline values={series} color={direction === "upload" ? "#0ea5e9" : "#10b981"} />
          ) : (
            <p className="py-2 text-xs text-slate-400">{t("core.advanced.noSamples")}</p>
          )}
          <dl className="mt-2 grid grid-cols-2 text-xs text-slate-500">
            <dt>{t("core.advanced.peak")}</dt>
            <dd className="text-right">{formatRate(statOf(snapshot, direction === "upload" ? "peak_up" : "peak_down"))}</dd>
            <dt>{t("core.advanced.total")}</dt>
            <dd className="text-right">{formatBytes(statOf(snapshot, direction === "upload" ? "upload_total" : "download_total"))}</dd>
          </dl>
        </>
      ) : (
        <p className="text-sm text-slate-400">{t("core.advanced.notConnected")}</p>
      )}
    </Card>
  );
}

function LanCard() {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const busy = useCoreStore((s) => s.busy);
  const phase = useDisplayPhase();
  const [local, setLocal] = useState<{ lan_ip: string | null; allow_lan: boolean } | null>(null);
  const readLocal = () =>
    coreAction<{ lan_ip?: unknown; allow_lan?: unknown }>("local-network")
      .then((a) => setLocal({ lan_ip: typeof a?.lan_ip === "string" ? a.lan_ip : null, allow_lan: a?.allow_lan === true }))
      .catch(() => {});
  useEffect(() => {
    if (isNative()) void readLocal();
  }, []);
  const connected = phase === "connected";
  const statsLan = statOf(snapshot, "allow_lan");
  const allowLan = typeof statsLan === "boolean" ? statsLan : (local?.allow_lan ?? false);
  const ipStat = statOf(snapshot, "lan_ip");
  const lanIp = typeof ipStat === "string" && ipStat !== "" ? ipStat : (local?.lan_ip ?? null);
  const port = num(statOf(snapshot, "proxy_port"));
  const state = allowLan && connected && port !== null && lanIp !== null ? "lanReady" : allowLan ? "lanWaiting" : "lanOff";
  return (
    <Card title={t("core.advanced.lan")} testId="lan-card">
      <Switch
        label={t("core.advanced.lan")}
        checked={allowLan}
        disabled={busy || isTransitional(phase) || !isNative()}
        onChange={(on) =>
          void useCoreStore
            .getState()
            .setLan(on)
            .then(() => readLocal())
        }
      />
      <p className="mt-1 text-xs text-slate-400">{t("core.advanced.lanHint")}</p>
      <dl className="mt-3 space-y-1 text-sm">
        <div className="flex items-center justify-between">
          <dt className="text-slate-500">{t("core.advanced.lanIp")}</dt>
          <dd className="flex items-center gap-1 font-mono">
            {lanIp ?? "–"}
            {lanIp && <CopyButton value={lanIp} />}
          </dd>
        </div>
        {connected && port !== null && (
          <div className="flex items-center justify-between">
            <dt className="text-slate-500">{t("core.advanced.proxyPort")}</dt>
            <dd className="flex items-center gap-1 font-mono">
              {port}
              <CopyButton value={String(port)} />
            </dd>
          </div>
        )}
      </dl>
      <p data-testid="lan-state" className="mt-2 text-xs font-medium">{t("core.advanced." + state)}</p>
    </Card>
  );
}

function MemoryCard() {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const app = num(statOf(snapshot, "app_memory"));
  const coreRunning = statOf(snapshot, "core_running") === true;
  const core = coreRunning ? num(statOf(snapshot, "core_memory")) : null;
  const total = app === null && core === null ? null : (app ?? 0) + (core ?? 0);
  return (
    <Card title={t("core.advanced.memory")} testId="memory-card">
      <p className="text-2xl font-bold">{formatBytes(total ?? undefined)}</p>
      <dl className="mt-2 grid grid-cols-2 text-xs text-slate-500">
        <dt>{t("core.advanced.appMemory")}</dt>
        <dd className="text-right">{formatBytes(app ?? undefined)}</dd>
        <dt>{t("core.advanced.coreMemory")}</dt>
        <dd className="text-right">{coreRunning ? formatBytes(core ?? undefined) : t("core.advanced.notRunning")}</dd>
      </dl>
    </Card>
  );
}

function LiveConnectionsCard() {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const history = useCoreStore((s) => s.history);
  const connected = useDisplayPhase() === "connected";
  const counts = history.map((h) => h.connections);
  return (
    <Link to="/dashboard/connections/" className="block">
      <Card title={t("core.advanced.liveConnections")} testId="live-connections-card">
        {connected ? (
          <>
            <p className="text-2xl font-bold">
              {num(statOf(snapshot, "active_connections")) ?? 0} <span className="text-xs font-normal text-emerald-500">{t("core.advanced.live")}</span>
            </p>
            <Sparkline values={counts} color="#8b5cf6" />
            <p className="mt-1 text-xs text-slate-500">
              {t("core.advanced.peak")} {counts.length ? Math.max(...counts) : 0}
            </p>
          </>
        ) : (
          <p className="text-sm text-slate-400">{t("core.advanced.notConnected")}</p>
        )}
      </Card>
    </Link>
  );
}

const SERVICE_STATUS: Record<string, string> = { reachable: "reachable", restricted: "restricted", failed: "failed" };

function ReachabilityCard({ diagnosis }: { diagnosis: ReturnType<typeof useDiagnosis> }) {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const { result, error, running, connected, run } = diagnosis;
  const services = SERVICES.map((name) => result?.services.find((s) => s.name === name) ?? { name, status: "", latency: null });
  const reachable = services.filter((s) => s.status === "reachable").length;
  const summary = !connected
    ? t("errors.connectFirst")
    : running
      ? t("common.loading")
      : result
        ? t("core.advanced.summary", { count: reachable, total: SERVICES.length })
        : "";
  const detail = (value: unknown) => (value === null || value === undefined || value === "" ? t("core.advanced.notProvided") : String(value));
  return (
    <Card title={t("core.advanced.services")} testId="reachability-card" className="md:col-span-3">
      <div className="flex items-center justify-between gap-3">
        <p data-testid="reachability-summary" className="text-sm">{summary}</p>
        <button
          type="button"
          disabled={!connected || running}
          onClick={() => void run()}
          className="rounded-lg border border-slate-300 px-3 py-1 text-xs disabled:opacity-50 dark:border-slate-600"
        >
          {error ? t("common.actions.retry") : t("core.advanced.runDiagnostics")}
        </button>
      </div>
      {connected && error && <p className="mt-2 text-xs text-rose-600">{t("errors.networkFailed")}</p>}
      <ul className="mt-3 grid grid-cols-2 gap-2 md:grid-cols-4">
        {services.map((s) => (
          <li key={s.name} className="rounded-xl bg-slate-50 p-2 text-xs dark:bg-slate-800/60">
            <p className="font-semibold">{s.name}</p>
            <p className={s.status === "reachable" ? "text-emerald-600" : s.status === "" ? "text-slate-400" : "text-rose-600"}>
              {t("core.advanced." + (SERVICE_STATUS[s.status] ?? "notChecked"))}
              {s.latency !== null && " · " + t("core.panel.ms", { ms: s.latency })}
            </p>
          </li>
        ))}
      </ul>
      <details className="mt-3 text-xs">
        <summary className="cursor-pointer text-slate-500">{t("core.advanced.details")}</summary>
        <dl className="mt-2 grid grid-cols-2 gap-1">
          <dt className="text-slate-500">{t("core.advanced.networkType")}</dt>
          <dd>{detail(result?.network_type)}</dd>
          <dt className="text-slate-500">{t("core.advanced.quality")}</dt>
          <dd>{detail(result?.quality)}</dd>
          <dt className="text-slate-500">{t("core.advanced.recentRequests")}</dt>
          <dd>{detail(statOf(snapshot, "recent_requests"))}</dd>
          <dt className="text-slate-500">{t("core.advanced.dnsQueries")}</dt>
          <dd>{detail(statOf(snapshot, "dns_queries"))}</dd>
        </dl>
        <p className="mt-2 text-slate-400">{t("core.advanced.diagnosticsHint")}</p>
      </details>
    </Card>
  );
}

export function AdvancedOverview() {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const busy = useCoreStore((s) => s.busy);
  const phase = useDisplayPhase();
  const tun = usePreferences((s) => s.tunEnabled);
  const systemProxy = usePreferences((s) => s.systemProxyEnabled);
  const diagnosis = useDiagnosis();
  const [showIp, setShowIp] = useState(false);
  const connected = phase === "connected";
  const switchesOff = busy || isTransitional(phase) || !isNative();
  const ip = diagnosis.result?.ip ?? null;

  return (
    <section data-testid="advanced-overview" className="mx-auto w-full max-w-6xl space-y-4 p-4 md:p-8">
      <header>
        <h1 className="text-2xl font-bold">{t("core.advanced.title")}</h1>
        <p className="text-sm text-slate-500">{t("core.advanced.subtitle")}</p>
      </header>
      <div className="grid gap-4 md:grid-cols-3">
        <Card className="md:col-span-2" testId="status-card">
          <div className="h-44">
            <WorldMap />
          </div>
          <div className="mt-3 space-y-3">
            <NodePicker />
            <StatusLine />
            {connected && (
              <dl className="grid grid-cols-2 gap-2 text-sm md:grid-cols-3">
                <div>
                  <dt className="text-xs text-slate-500">{t("core.advanced.exitIp")}</dt>
                  <dd className="flex items-center gap-1 font-mono" data-testid="exit-ip">
                    {ip === null ? "–" : showIp ? ip : maskIp(ip)}
                    {ip !== null && (
                      <button
                        type="button"
                        aria-label={showIp ? t("core.advanced.hideIp") : t("core.advanced.showIp")}
                        title={showIp ? t("core.advanced.hideIp") : t("core.advanced.showIp")}
                        onClick={() => setShowIp(!showIp)}
                        className="text-slate-400"
                      >
                        {showIp ? <EyeOff className="h-3.5 w-3.5" /> : <Eye className="h-3.5 w-3.5" />}
                      </button>
                    )}
                  </dd>
                </div>
                <div>
                  <dt className="text-xs text-slate-500">{t("core.advanced.uptime")}</dt>
                  <dd className="font-mono">{formatUptime(statOf(snapshot, "uptime"))}</dd>
                </div>
                {diagnosis.result?.organization && (
                  <div>
                    <dt className="text-xs text-slate-500">{t("core.advanced.organization")}</dt>
                    <dd className="truncate">{diagnosis.result.organization}</dd>
                  </div>
                )}
              </dl>
            )}
            <ConnectButton />
          </div>
        </Card>
        <Card title={t("core.advanced.network")} testId="network-card">
          <div className="space-y-3">
            <ModeSelector />
            <Switch label={t("core.advanced.systemProxy")} checked={systemProxy} disabled={switchesOff} onChange={(on) => void useCoreStore.getState().setSystemProxy(on)} />
            <Switch label={t("core.advanced.tun")} checked={tun} disabled={switchesOff} onChange={(on) => void useCoreStore.getState().setTun(on)} />
            <ConnectionPanel meter={false} />
          </div>
        </Card>
        <TrafficCard direction="upload" />
        <TrafficCard direction="download" />
        <LiveConnectionsCard />
        <LanCard />
        <MemoryCard />
        <ReachabilityCard diagnosis={diagnosis} />
      </div>
    </section>
  );
}
