// The home screen: the simple layout (world map and connection panel; on narrow windows a bottom
// sheet) or the advanced connection overview, as the user chose.
import { usePreferences } from "../../../lib/preferences";
import { useCoreStore } from "../../../lib/core/core-store";
import { AdvancedOverview } from "./AdvancedOverview";
import { BottomSheet } from "./BottomSheet";
import { ConnectButton } from "./ConnectButton";
import { ConnectionPanel, useCoreErrorToast } from "./ConnectionPanel";
import { LiveRates } from "./LiveRates";
import { ModeSelector } from "./ModeSelector";
import { NodePicker } from "./NodePicker";
import { RecentNodes } from "./RecentNodes";
import { StatusBlock } from "./StatusBlock";
import { TrafficMeter } from "./TrafficMeter";
import { useWide } from "./session-view";
import { WorldMap } from "./WorldMap";

function SimpleWide() {
  const connected = useCoreStore((s) => s.snapshot.phase === "connected");
  return (
    <section data-testid="home-simple" className="flex h-full min-h-0 gap-4 p-4 md:p-6">
      <div className="flex min-w-0 flex-1 flex-col gap-4">
        <div className="relative min-h-0 flex-1 rounded-3xl bg-gradient-to-br from-sky-50 to-slate-100 p-4 dark:from-slate-900 dark:to-slate-950">
          <WorldMap />
          {connected && (
            <div className="absolute bottom-4 left-4 w-72">
              <LiveRates />
            </div>
          )}
        </div>
        <RecentNodes />
      </div>
      <aside className="flex w-80 shrink-0 flex-col gap-4 overflow-y-auto rounded-3xl border border-slate-200 bg-white p-5 dark:border-slate-800 dark:bg-slate-900">
        <StatusBlock />
        <ConnectionPanel />
        <ModeSelector />
        <NodePicker />
        <div className="mt-auto">
          <ConnectButton />
        </div>
      </aside>
    </section>
  );
}

function SimpleNarrow() {
  const connected = useCoreStore((s) => s.snapshot.phase === "connected");
  return (
    <section data-testid="home-simple" className="flex h-full min-h-0 flex-col">
      <div className="min-h-40 flex-1 p-2">
        <WorldMap />
      </div>
      <BottomSheet
        closedExtra={<ConnectionPanel compact meter={false} />}
        openExtra={
          <>
            <StatusBlock />
            <ConnectionPanel meter={false} />
            <TrafficMeter />
            {connected && <LiveRates sparklines={false} />}
          </>
        }
        always={
          <>
            <ModeSelector />
            <NodePicker compact />
            <ConnectButton compact />
          </>
        }
      />
    </section>
  );
}

export function HomePage() {
  useCoreErrorToast();
  const layout = usePreferences((s) => s.layout);
  const wide = useWide();
  if (layout === "advanced") return <AdvancedOverview />;
  return wide ? <SimpleWide /> : <SimpleNarrow />;
}
