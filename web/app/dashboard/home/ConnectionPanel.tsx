// The connection panel: the PPanel subscription chooser, the outbound group chooser, the traffic
// meter and "Connect using validated cache". `useCoreErrorToast`, called once by each screen that
// shows the panel, turns every store and snapshot error into the one "core-connection-error"
// toast, once per change.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useCoreStore } from "../../../lib/core/core-store";
import { toUserMessage } from "../../../lib/errors/error-mapper";
import { requestLanguage } from "../../../lib/i18n/languages";
import { showError } from "../../../lib/toast";
import { TrafficMeter } from "./TrafficMeter";

export function useCoreErrorToast(): void {
  const error = useCoreStore((s) => s.error);
  const snapshotError = useCoreStore((s) => s.snapshot.error);
  const shown = useRef<{ error: string | null; snapshotError: string | null }>({ error: null, snapshotError: null });
  useEffect(() => {
    if (error !== null && error !== shown.current.error) showError(error, "core-connection-error");
    if (snapshotError !== null && snapshotError !== shown.current.snapshotError) {
      showError(toUserMessage(snapshotError, requestLanguage(), "operationFailed"), "core-connection-error");
    }
    shown.current = { error, snapshotError };
  }, [error, snapshotError]);
}

const SELECT = "w-full rounded-xl border border-slate-200 bg-white px-3 py-2 text-sm disabled:opacity-60 dark:border-slate-700 dark:bg-slate-900";

export function ConnectionPanel({ compact = false, meter = true }: { compact?: boolean; meter?: boolean }) {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const busy = useCoreStore((s) => s.busy);
  const subscriptions = useCoreStore((s) => s.subscriptions);
  const subscriptionId = useCoreStore((s) => s.subscriptionId);
  const canUseCache = useCoreStore((s) => s.canUseCache);
  const connected = snapshot.phase === "connected";
  const groups = snapshot.profile?.groups ?? [];
  const nodeNames = new Set((snapshot.profile?.nodes ?? []).map((n) => n.name));
  const chosenKnown = subscriptions.some((s) => s.id === subscriptionId);
  const showSubscriptions = subscriptions.length > 1 && (!compact || !chosenKnown);

  return (
    <div className="space-y-3">
      {showSubscriptions && (
        <label className="block text-xs text-slate-500">
          {t("core.panel.subscription")}
          <select
            data-testid="subscription-chooser"
            className={SELECT + " mt-1"}
            value={chosenKnown ? subscriptionId : ""}
            disabled={busy || connected}
            onChange={(e) => void useCoreStore.getState().chooseSubscription(e.target.value)}
          >
            {!chosenKnown && <option value="">—</option>}
            {subscriptions.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {!compact && groups.length > 1 && (
        <label className="block text-xs text-slate-500">
          {t("core.panel.group")}
          <select
            data-testid="group-chooser"
            className={SELECT + " mt-1"}
            value={snapshot.group}
            disabled={busy}
            onChange={(e) => {
              const group = groups.find((g) => g.name === e.target.value);
              const first = group?.members.find((m) => nodeNames.has(m));
              if (group && first) void useCoreStore.getState().select(group.name, first);
            }}
          >
            {groups.map((g) => (
              <option key={g.name} value={g.name} disabled={!g.members.some((m) => nodeNames.has(m))}>
                {g.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {meter && <TrafficMeter />}
      {canUseCache && (
        <button
          type="button"
          data-testid="connect-cached"
          disabled={busy}
          onClick={() => void useCoreStore.getState().connectCached()}
          className="w-full rounded-xl border border-slate-300 py-2 text-sm font-medium disabled:opacity-60 dark:border-slate-600"
        >
          {t("core.panel.useCache")}
        </button>
      )}
    </div>
  );
}
