// Live connections: a 1.5 s refresh chain while connected and not paused, filters, sorting,
// pages of 40, and closing one or all connections. A list belongs to the session it was asked
// for; a list of another session is never shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, Pause, Play, RefreshCw, Search, X } from "lucide-react";
import { isNative, NATIVE_ONLY } from "../../../lib/bridge";
import { coreAction, CoreActionError } from "../../../lib/core/core-action";
import { filterAndSort, pageOf, parseConnectionList, type ConnectionItem, type ConnectionList, type NetworkFilter, type SortKey } from "../../../lib/core/connections-view";
import { useCoreStore } from "../../../lib/core/core-store";
import { formatBytes } from "../../../lib/core/format";
import { statOf } from "../../../lib/core/snapshot";
import { toUserMessage } from "../../../lib/errors/error-mapper";
import { requestLanguage } from "../../../lib/i18n/languages";
import { showInfo } from "../../../lib/toast";
import { ConnectButton } from "../home/ConnectButton";

export const REFRESH_INTERVAL_MS = 1500;

function copyOf(error: unknown, fallback: string): string {
  if (error instanceof CoreActionError) return toUserMessage(error.raw, requestLanguage(), fallback);
  return toUserMessage(error, requestLanguage(), fallback);
}

function Row({ item, onClose, closing }: { item: ConnectionItem; onClose(): void; closing: boolean }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const target = item.host || item.destination || t("core.connections.unavailable");
  const chain = item.chains.length ? item.chains.join(" → ") : t("core.advanced.notProvided");
  const started = item.start ? new Date(item.start) : null;
  return (
    <li data-testid="connection-row" className="rounded-2xl border border-slate-200 bg-white p-3 text-sm dark:border-slate-800 dark:bg-slate-900">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <p className="truncate font-semibold">
            {target}
            {item.port && ":" + item.port}
          </p>
          <p className="text-xs text-slate-400">
            {item.network.toUpperCase()} · {item.process || item.kind}
          </p>
          <p className="mt-1 truncate text-xs text-slate-500">
            <span data-testid="connection-chain">{chain}</span>
            {item.rule && " · " + item.rule}
            {item.rule_payload && " · " + item.rule_payload}
          </p>
        </div>
        <div className="shrink-0 text-right text-xs">
          <p className="text-sky-600">↑ {formatBytes(item.upload)}</p>
          <p className="text-emerald-600">↓ {formatBytes(item.download)}</p>
        </div>
        <button type="button" aria-expanded={open} aria-label={t("core.connections.details")} onClick={() => setOpen(!open)} className="p-1 text-slate-400">
          <ChevronDown className={"h-4 w-4 transition " + (open ? "rotate-180" : "")} />
        </button>
        <button type="button" aria-label={t("core.connections.close")} title={t("core.connections.close")} disabled={closing} onClick={onClose} className="p-1 text-slate-400 hover:text-rose-600 disabled:opacity-40">
          <X className="h-4 w-4" />
        </button>
      </div>
      {open && (
        <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 border-t border-slate-100 pt-2 text-xs dark:border-slate-800">
          <dt className="text-slate-500">{t("core.connections.source")}</dt>
          <dd>{item.source || "–"}</dd>
          <dt className="text-slate-500">{t("core.connections.process")}</dt>
          <dd>{item.process || "–"}</dd>
          <dt className="text-slate-500">{t("core.connections.route")}</dt>
          <dd>
            {chain} {item.rule && "· " + item.rule}
          </dd>
          <dt className="text-slate-500">{t("core.connections.started")}</dt>
          <dd>{started && !Number.isNaN(started.getTime()) ? started.toLocaleString(i18n.language) : "–"}</dd>
        </dl>
      )}
    </li>
  );
}

export function ConnectionsPage() {
  const { t, i18n } = useTranslation();
  const connected = useCoreStore((s) => s.snapshot.phase === "connected");
  const sessionId = useCoreStore((s) => statOf(s.snapshot, "session_id"));
  const session = connected && sessionId !== undefined && sessionId !== null ? String(sessionId) : null;
  const [list, setList] = useState<{ session: string; data: ConnectionList } | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [network, setNetwork] = useState<NetworkFilter>("all");
  const [sort, setSort] = useState<SortKey>("download");
  const [page, setPage] = useState(1);
  const [paused, setPaused] = useState(false);
  const [closing, setClosing] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  const loading = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  // One load at a time; the answer is kept only for the session that is still current.
  const load = useCallback(async (): Promise<void> => {
    if (!isNative() || loading.current) return;
    const asked = currentSession();
    if (asked === null) return;
    loading.current = true;
    try {
      const data = parseConnectionList(await coreAction("connections"));
      if (mounted.current && currentSession() === asked) {
        setList({ session: asked, data });
        setLoadError(null);
      }
    } catch (error) {
      if (mounted.current && currentSession() === asked) setLoadError(copyOf(error, "loadFailed"));
    } finally {
      loading.current = false;
    }
  }, []);

  // The refresh chain: 1.5 s after each load finishes, the next one, while connected and not paused.
  useEffect(() => {
    if (session === null || paused || !isNative()) return;
    let stopped = false;
    let timer = 0;
    const step = async () => {
      await load();
      if (!stopped) timer = window.setTimeout(() => void step(), REFRESH_INTERVAL_MS);
    };
    void step();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [session, paused, load, tick]);

  useEffect(() => setPage(1), [search, network, sort]);

  const current = list !== null && list.session === session ? list.data : null;
  const items = current ? filterAndSort(current.items, search, network, sort, i18n.language) : [];
  const view = pageOf(items, page);
  const total = current?.total ?? 0;
  const filtered = search.trim() !== "" || network !== "all";

  const close = async (id: string) => {
    if (closing !== null) return;
    setClosing(id);
    setActionError(null);
    try {
      await coreAction("close-connection", { id });
      setList((previous) => {
        if (!previous) return previous;
        if (id === "all") return { ...previous, data: { items: [], total: 0, truncated: false } };
        return { ...previous, data: { ...previous.data, items: previous.data.items.filter((i) => i.id !== id), total: Math.max(0, previous.data.total - 1) } };
      });
      if (id !== "all") showInfo(t("core.connections.closed"));
      setTick((n) => n + 1);
    } catch (error) {
      setActionError(copyOf(error, "operationFailed"));
    } finally {
      setClosing(null);
    }
  };

  const waitingForFirst = session !== null && current === null && loadError === null;

  return (
    <section data-testid="connections-page" className="mx-auto w-full max-w-5xl space-y-4 p-4 md:p-8">
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 className="text-2xl font-bold">{t("core.connections.title")}</h1>
          <p className="text-sm text-slate-500">{t("core.connections.subtitle")}</p>
          <p data-testid="connections-total" className="mt-1 text-xs text-slate-400">
            {total} {paused ? t("core.connections.paused") : t("core.connections.title")}
          </p>
        </div>
        <div className="flex gap-2">
          <button type="button" onClick={() => setPaused(!paused)} className="flex items-center gap-1 rounded-xl border border-slate-200 px-3 py-1.5 text-sm dark:border-slate-700">
            {paused ? <Play className="h-4 w-4" /> : <Pause className="h-4 w-4" />}
            {paused ? t("core.connections.resume") : t("core.connections.pause")}
          </button>
          {total > 0 && (
            <button type="button" data-testid="close-all" disabled={closing !== null} onClick={() => setConfirming(true)} className="rounded-xl border border-rose-200 px-3 py-1.5 text-sm text-rose-600 disabled:opacity-50">
              {t("core.connections.closeAll")}
            </button>
          )}
        </div>
      </header>

      <div className="flex flex-wrap items-center gap-2">
        <label className="flex min-w-0 flex-1 items-center gap-2 rounded-xl border border-slate-200 bg-white px-3 py-2 dark:border-slate-700 dark:bg-slate-900">
          <Search className="h-4 w-4 text-slate-400" />
          <input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t("core.connections.search")} aria-label={t("core.connections.search")} className="min-w-0 flex-1 bg-transparent text-sm outline-none" />
        </label>
        <div role="radiogroup" className="flex rounded-xl bg-slate-100 p-1 text-xs dark:bg-slate-800">
          {(["all", "tcp", "udp"] as const).map((n) => (
            <button key={n} type="button" role="radio" aria-checked={network === n} onClick={() => setNetwork(n)} className={"rounded-lg px-3 py-1 " + (network === n ? "bg-white font-semibold shadow dark:bg-slate-950" : "text-slate-500")}>
              {n === "all" ? t("core.connections.all") : n.toUpperCase()}
            </button>
          ))}
        </div>
        <select aria-label={t("core.connections.sortLabel")} value={sort} onChange={(e) => setSort(e.target.value as SortKey)} className="rounded-xl border border-slate-200 bg-white px-2 py-2 text-sm dark:border-slate-700 dark:bg-slate-900">
          <option value="download">{t("core.connections.sortDownload")}</option>
          <option value="upload">{t("core.connections.sortUpload")}</option>
          <option value="start">{t("core.connections.sortStart")}</option>
        </select>
      </div>

      {actionError && <p className="text-sm text-rose-600">{actionError}</p>}

      {loadError ? (
        <div className="rounded-2xl border border-rose-200 p-6 text-center">
          <p className="font-semibold">{t("errors.loadFailed")}</p>
          <p className="mt-1 text-sm text-slate-500">{loadError}</p>
          <button type="button" onClick={() => setTick((n) => n + 1)} className="mt-3 rounded-xl border border-slate-300 px-4 py-1.5 text-sm">
            {t("common.actions.retry")}
          </button>
        </div>
      ) : waitingForFirst ? (
        <p className="py-8 text-center text-sm text-slate-400">{t("common.loading")}</p>
      ) : view.rows.length === 0 ? (
        <div data-testid="connections-empty" className="rounded-2xl border border-dashed border-slate-300 p-8 text-center dark:border-slate-700">
          {filtered ? (
            <>
              <p className="font-semibold">{t("core.connections.noMatches")}</p>
              <button
                type="button"
                onClick={() => {
                  setSearch("");
                  setNetwork("all");
                }}
                className="mt-3 rounded-xl border border-slate-300 px-4 py-1.5 text-sm"
              >
                {t("core.nodes.clearFilters")}
              </button>
            </>
          ) : (
            <>
              <p className="font-semibold">{t("core.connections.empty")}</p>
              <p className="mt-1 text-sm text-slate-500">{isNative() ? t("core.connections.emptyHint") : t("errors.desktop", NATIVE_ONLY)}</p>
              <div className="mx-auto mt-3 max-w-xs">
                {connected ? (
                  <button type="button" onClick={() => setTick((n) => n + 1)} className="flex w-full items-center justify-center gap-2 rounded-xl border border-slate-300 px-4 py-1.5 text-sm">
                    <RefreshCw className="h-4 w-4" />
                    {t("core.connections.refresh")}
                  </button>
                ) : (
                  <ConnectButton compact />
                )}
              </div>
            </>
          )}
        </div>
      ) : (
        <>
          <ul data-testid="connection-list" className="space-y-2">
            {view.rows.map((item) => (
              <Row key={item.id} item={item} closing={closing !== null} onClose={() => void close(item.id)} />
            ))}
          </ul>
          {current?.truncated && <p className="text-xs text-slate-500">{t("core.connections.truncated")}</p>}
          <footer className="flex items-center justify-between text-xs text-slate-500">
            <span data-testid="connections-footer">{t("core.connections.footer", { total: items.length, start: view.start, end: view.end })}</span>
            <span className="flex gap-2">
              <button type="button" disabled={view.page <= 1} onClick={() => setPage(view.page - 1)} className="rounded-lg border px-2 py-1 disabled:opacity-40">
                {t("core.connections.previous")}
              </button>
              <span>
                {view.page} / {view.pages}
              </span>
              <button type="button" data-testid="next-page" disabled={view.page >= view.pages} onClick={() => setPage(view.page + 1)} className="rounded-lg border px-2 py-1 disabled:opacity-40">
                {t("core.connections.next")}
              </button>
            </span>
          </footer>
        </>
      )}

      {confirming && (
        <div role="dialog" aria-modal="true" className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4">
          <div className="w-full max-w-sm rounded-2xl bg-white p-5 dark:bg-slate-900">
            <p className="text-sm">{t("core.connections.confirmAll")}</p>
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" onClick={() => setConfirming(false)} className="rounded-xl border px-3 py-1.5 text-sm">
                {t("common.actions.cancel")}
              </button>
              <button
                type="button"
                data-testid="confirm-close-all"
                onClick={() => {
                  setConfirming(false);
                  void close("all");
                }}
                className="rounded-xl bg-rose-600 px-3 py-1.5 text-sm text-white"
              >
                {t("core.connections.closeAll")}
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );

  function currentSession(): string | null {
    const s = useCoreStore.getState().snapshot;
    const id = statOf(s, "session_id");
    return s.phase === "connected" && id !== undefined && id !== null ? String(id) : null;
  }
}
