// The node list: search, refresh, latency tests and the choice of the node. Opened from the
// connection panel (`?from=connection`), a successful choice returns to the home screen.
import { useRef, useState } from "react";
import { useLocation, useNavigate, useSearchParams } from "react-router";
import { useTranslation } from "react-i18next";
import { Gauge, RefreshCw, Search, Square } from "lucide-react";
import { useCoreStore } from "../../../lib/core/core-store";
import { latencyTone, protocolName } from "../../../lib/core/format";
import { regionOf } from "../../../lib/core/regions";
import { showInfo } from "../../../lib/toast";
import { ConnectButton } from "../home/ConnectButton";
import { ConnectionPanel, useCoreErrorToast } from "../home/ConnectionPanel";
import { TONE_TEXT } from "../home/NodePicker";
import { useDisplayPhase, useWide } from "../home/session-view";

export function filterNodes<T extends { name: string }>(nodes: T[], search: string, locale?: string): T[] {
  const needle = search.trim().toLocaleLowerCase(locale);
  if (needle === "") return nodes;
  return nodes.filter((n) => n.name.toLocaleLowerCase(locale).includes(needle));
}

export function NodesPage() {
  const { t, i18n } = useTranslation();
  useCoreErrorToast();
  const navigate = useNavigate();
  const location = useLocation();
  const [params] = useSearchParams();
  const wide = useWide();
  const phase = useDisplayPhase();
  const [search, setSearch] = useState("");
  const selecting = useRef(false);
  const snapshot = useCoreStore((s) => s.snapshot);
  const busy = useCoreStore((s) => s.busy);
  const error = useCoreStore((s) => s.error);
  const latencies = useCoreStore((s) => s.latencies);
  const testing = useCoreStore((s) => s.testing);
  const intent = useCoreStore((s) => s.connectionIntent);
  const canUseCache = useCoreStore((s) => s.canUseCache);
  const nodes = snapshot.profile?.nodes ?? [];
  const shown = filterNodes(nodes, search, i18n.language);
  const running = testing.length > 0;
  const where = useRef(location.key);
  where.current = location.key;

  const choose = async (name: string) => {
    const store = useCoreStore.getState();
    if (store.busy || selecting.current) return;
    selecting.current = true;
    const group = store.snapshot.group;
    const at = where.current;
    try {
      const ok = await store.select(group, name);
      const after = useCoreStore.getState();
      // A failure is already in the store, whose error toast shows it.
      if (!ok) return;
      if (after.error === null && after.snapshot.selected === name && after.snapshot.group === group && where.current === at) {
        showInfo(t("core.panel.selected", { node: name }));
        if (params.get("from") === "connection") void navigate("/dashboard/");
      }
    } finally {
      selecting.current = false;
    }
  };

  const showConnect = wide || snapshot.profile !== null || phase !== "disconnected" || canUseCache;

  let empty: { title: string; hint?: string; action: "refresh" | "clear" | null } | null = null;
  if (nodes.length > 0 && shown.length === 0) empty = { title: t("core.nodes.noMatches"), action: "clear" };
  else if (nodes.length === 0) {
    if (busy && !running && intent === null) empty = { title: t("core.nodes.loading"), action: null };
    else if (error) empty = { title: t("errors.loadFailed"), hint: error, action: "refresh" };
    else empty = { title: t("core.nodes.empty"), hint: t("core.nodes.emptyHint"), action: "refresh" };
  }

  return (
    <section data-testid="nodes-page" className="mx-auto w-full max-w-5xl space-y-4 p-4 pb-28 md:p-8 md:pb-28">
      <header>
        <h1 className="text-2xl font-bold">{t("core.nodes.title")}</h1>
        <p className="text-sm text-slate-500">{t("core.nodes.subtitle")}</p>
      </header>
      <ConnectionPanel meter={false} />
      {nodes.length > 0 && (
        <div className="flex flex-wrap items-center gap-2">
          <label className="flex min-w-0 flex-1 items-center gap-2 rounded-xl border border-slate-200 bg-white px-3 py-2 dark:border-slate-700 dark:bg-slate-900">
            <Search className="h-4 w-4 text-slate-400" />
            <input
              data-testid="node-search"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder={t("core.nodes.search")}
              aria-label={t("core.nodes.search")}
              className="min-w-0 flex-1 bg-transparent text-sm outline-none"
            />
          </label>
          <button
            type="button"
            title={t("core.nodes.refresh")}
            aria-label={t("core.nodes.refresh")}
            disabled={busy}
            onClick={() => void useCoreStore.getState().refresh()}
            className="rounded-xl border border-slate-200 p-2.5 disabled:opacity-50 dark:border-slate-700"
          >
            <RefreshCw className={"h-4 w-4 " + (busy && !running ? "animate-spin" : "")} />
          </button>
          <button
            type="button"
            data-testid="test-all"
            aria-label={running ? t("core.panel.stopTesting") : t("core.nodes.testAll")}
            title={running ? t("core.panel.stopTesting") : t("core.nodes.testAll")}
            disabled={!running && busy}
            onClick={() => (running ? useCoreStore.getState().cancelTest() : void useCoreStore.getState().test(shown.map((n) => n.name)))}
            className="flex items-center gap-2 rounded-xl border border-slate-200 px-3 py-2 text-sm disabled:opacity-50 dark:border-slate-700"
          >
            {running ? <Square className="h-4 w-4" /> : <Gauge className="h-4 w-4" />}
            <span className="hidden sm:inline">{running ? t("core.panel.stopTesting") : t("core.nodes.testAll")}</span>
          </button>
        </div>
      )}
      {empty ? (
        <div data-testid="nodes-empty" className="rounded-2xl border border-dashed border-slate-300 p-8 text-center dark:border-slate-700">
          <p className="font-semibold">{empty.title}</p>
          {empty.hint && <p className="mt-1 text-sm text-slate-500">{empty.hint}</p>}
          {empty.action && (
            <button
              type="button"
              disabled={empty.action === "refresh" && busy}
              onClick={() => (empty!.action === "clear" ? setSearch("") : void useCoreStore.getState().refresh())}
              className="mt-3 rounded-xl border border-slate-300 px-4 py-1.5 text-sm disabled:opacity-50 dark:border-slate-600"
            >
              {empty.action === "clear" ? t("core.nodes.clearFilters") : t("core.nodes.refresh")}
            </button>
          )}
        </div>
      ) : (
        <ul data-testid="node-list" className="grid gap-3 sm:grid-cols-2 lg:grid-cols-3">
          {shown.map((node) => {
            const latency = latencies[node.name];
            const underTest = testing.includes(node.name);
            const selected = snapshot.selected === node.name;
            const region = regionOf(node.name);
            return (
              <li key={node.name}>
                <div
                  role="button"
                  tabIndex={0}
                  data-testid="node-card"
                  data-node={node.name}
                  aria-pressed={selected}
                  onClick={() => void choose(node.name)}
                  onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && void choose(node.name)}
                  className={
                    "flex cursor-pointer items-center justify-between gap-3 rounded-2xl border p-3 transition " +
                    (selected ? "border-emerald-400 bg-emerald-50 dark:bg-emerald-950/40" : "border-slate-200 bg-white hover:border-slate-300 dark:border-slate-800 dark:bg-slate-900")
                  }
                >
                  <span className="min-w-0">
                    <span className="block truncate text-sm font-semibold">{node.name}</span>
                    <span className="block text-xs text-slate-400">
                      {protocolName(node.kind)}
                      {region && " · " + region.toUpperCase()}
                    </span>
                  </span>
                  <button
                    type="button"
                    data-testid="node-latency"
                    disabled={busy}
                    onClick={(e) => {
                      e.stopPropagation();
                      void useCoreStore.getState().test([node.name]);
                    }}
                    className={"shrink-0 rounded-lg px-2 py-1 text-xs font-semibold disabled:cursor-default " + TONE_TEXT[latencyTone(underTest ? undefined : latency)]}
                  >
                    {underTest
                      ? t("core.nodes.testing")
                      : latency === undefined
                        ? t("core.nodes.test")
                        : latency === "timeout"
                          ? t("core.panel.timeout")
                          : t("core.panel.ms", { ms: latency })}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {showConnect && (
        <div className="pointer-events-none fixed inset-x-0 bottom-16 flex justify-center px-4 md:bottom-6 md:left-60">
          <div className="pointer-events-auto w-full max-w-sm">
            <ConnectButton />
          </div>
        </div>
      )}
    </section>
  );
}
