// The node picker line: the selected node with its protocol and latency, linking to the node
// list; the latency button beside it tests the selected node or stops a running test.
import { Gauge, Square } from "lucide-react";
import { Link } from "react-router";
import { useTranslation } from "react-i18next";
import { useCoreStore, type Latency } from "../../../lib/core/core-store";
import { latencyTone, protocolName } from "../../../lib/core/format";

export const TONE_TEXT = { good: "text-emerald-600", fair: "text-amber-600", poor: "text-rose-600", none: "text-slate-400" };

export function LatencyText({ latency }: { latency: Latency | undefined }) {
  const { t } = useTranslation();
  if (latency === undefined) return null;
  return (
    <span data-testid="latency" className={"text-xs font-semibold " + TONE_TEXT[latencyTone(latency)]}>
      {latency === "timeout" ? t("core.panel.timeout") : t("core.panel.ms", { ms: latency })}
    </span>
  );
}

export function NodePicker({ compact = false }: { compact?: boolean }) {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const latencies = useCoreStore((s) => s.latencies);
  const testing = useCoreStore((s) => s.testing);
  const busy = useCoreStore((s) => s.busy);
  const selected = snapshot.selected;
  const node = snapshot.profile?.nodes.find((n) => n.name === selected);
  const running = testing.length > 0;
  return (
    <div className="flex items-center gap-2">
      <Link
        to="/dashboard/nodes/?from=connection"
        data-testid="node-picker"
        className={"flex min-w-0 flex-1 items-center justify-between gap-2 rounded-xl border border-slate-200 px-3 dark:border-slate-700 " + (compact ? "py-1.5" : "py-2.5")}
      >
        <span className="min-w-0">
          <span className="block truncate text-sm font-semibold">{selected || t("core.panel.selectNode")}</span>
          {node && !compact && <span className="block text-xs text-slate-400">{protocolName(node.kind)}</span>}
        </span>
        <LatencyText latency={selected ? latencies[selected] : undefined} />
      </Link>
      <button
        type="button"
        data-testid="node-picker-test"
        aria-label={running ? t("core.panel.stopTesting") : t("core.panel.testSelected")}
        title={running ? t("core.panel.stopTesting") : t("core.panel.testSelected")}
        disabled={!running && (busy || !selected)}
        onClick={() => (running ? useCoreStore.getState().cancelTest() : void useCoreStore.getState().test([selected]))}
        className="rounded-xl border border-slate-200 p-2.5 disabled:opacity-50 dark:border-slate-700"
      >
        {running ? <Square className="h-4 w-4" /> : <Gauge className="h-4 w-4" />}
      </button>
    </div>
  );
}
