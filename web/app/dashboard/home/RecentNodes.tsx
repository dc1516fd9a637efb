// "Recently selected": as many node cards as fit (172 px each plus 12 px gap, 1 to 5), the recent
// names first, then the profile's order.
import { useEffect, useRef, useState } from "react";
import { Link } from "react-router";
import { useTranslation } from "react-i18next";
import { useCoreStore } from "../../../lib/core/core-store";
import { protocolName } from "../../../lib/core/format";
import { showInfo } from "../../../lib/toast";
import { LatencyText } from "./NodePicker";

export function columnsFor(width: number): number {
  return Math.min(5, Math.max(1, Math.floor((width + 12) / (172 + 12))));
}

export function recentCards(recent: string[], profileNodes: string[], columns: number): string[] {
  const present = new Set(profileNodes);
  const out: string[] = [];
  for (const name of [...recent, ...profileNodes]) {
    if (out.length === columns) break;
    if (present.has(name) && !out.includes(name)) out.push(name);
  }
  return out;
}

export function RecentNodes() {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(3);
  const [pending, setPending] = useState<string | null>(null);
  const snapshot = useCoreStore((s) => s.snapshot);
  const recent = useCoreStore((s) => s.recentNodes);
  const latencies = useCoreStore((s) => s.latencies);

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setColumns(columnsFor(element.clientWidth));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const nodes = snapshot.profile?.nodes ?? [];
  const cards = recentCards(recent, nodes.map((n) => n.name), columns);

  const choose = async (name: string) => {
    const store = useCoreStore.getState();
    if (store.busy || pending !== null) return;
    const group = store.snapshot.group;
    setPending(name);
    try {
      const ok = await store.select(group, name);
      const after = useCoreStore.getState();
      if (ok && after.snapshot.group === group && after.snapshot.selected === name) {
        showInfo(t("core.panel.selected", { node: name }));
      }
    } finally {
      setPending(null);
    }
  };

  return (
    <section ref={ref} data-testid="recent-nodes">
      <div className="mb-2 flex items-center justify-between">
        <h2 className="text-sm font-semibold">{t("core.recent.heading")}</h2>
        <Link to="/dashboard/nodes/" className="text-xs text-[var(--brand-primary)] underline-offset-2 hover:underline">
          {t("core.recent.viewAll")}
        </Link>
      </div>
      <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(" + Math.max(1, cards.length || 1) + ", minmax(0, 172px))" }}>
        {cards.map((name) => {
          const node = nodes.find((n) => n.name === name)!;
          const active = snapshot.selected === name;
          return (
            <button
              key={name}
              type="button"
              onClick={() => void choose(name)}
              className={
                "rounded-xl border p-3 text-left transition " +
                (active ? "border-emerald-400 bg-emerald-50 dark:bg-emerald-950/40" : "border-slate-200 bg-white dark:border-slate-700 dark:bg-slate-900") +
                (pending === name ? " animate-pulse" : "")
              }
            >
              <span className="block truncate text-sm font-semibold">{name}</span>
              <span className="mt-1 flex items-center justify-between text-xs text-slate-400">
                {protocolName(node.kind)}
                <LatencyText latency={latencies[name]} />
              </span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
