// The daily check-in card, only when commerce is available: the status is loaded on entry, on
// focus and when the window becomes visible (one load at a time); while today's claim is pending
// it is read again every 8 s, and otherwise shortly after the next eligible time when that is
// less than 48 hours away. Timed reloads happen only while the window is visible.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { commerceAvailable, commerceRequest } from "../../../lib/api/commerce";
import { showError, showInfo } from "../../../lib/toast";
import { BUTTON, CARD, PRIMARY, formatBytes, type Rec } from "../account/ui";

export const PENDING_RELOAD_MS = 8000;
const HORIZON_MS = 48 * 3600 * 1000;

export function claimText(claim: Rec | null, t: (key: string, values?: Record<string, unknown>) => string): string | null {
  if (!claim) return null;
  if (claim.status === "recorded") return t("account.more.checkedIn");
  if (claim.status === "pending") return t("account.more.pendingReward");
  if (claim.status === "granted") return t("account.more.granted", { amount: formatBytes(claim.granted_bytes) });
  if (claim.status === "needs_review") return t("account.more.review");
  return null;
}

export function nextReloadMs(status: Rec | null, now: number): number | null {
  if (!status) return null;
  const claim = status.claim as Rec | null;
  if (claim && claim.status === "pending") return PENDING_RELOAD_MS;
  const next = typeof status.next_eligible_at === "number" ? status.next_eligible_at : typeof status.next_eligible_at === "string" ? Date.parse(status.next_eligible_at) : NaN;
  if (!Number.isFinite(next)) return null;
  const wait = next - now;
  return wait < HORIZON_MS ? Math.max(0, wait) + 1000 : null;
}

export function CheckinCard() {
  const { t } = useTranslation();
  const [available, setAvailable] = useState(false);
  const [status, setStatus] = useState<Rec | null>(null);
  const [failed, setFailed] = useState(false);
  const [claiming, setClaiming] = useState(false);
  const loading = useRef(false);

  const load = async () => {
    if (loading.current) return;
    loading.current = true;
    try {
      if (!(await commerceAvailable())) return;
      setAvailable(true);
      const answer = await commerceRequest<{ checkin?: Rec }>("/status?client=app");
      setStatus(answer.checkin ?? null);
      setFailed(false);
    } catch {
      setFailed(true);
    } finally {
      loading.current = false;
    }
  };

  useEffect(() => {
    void load();
    const again = () => {
      if (document.visibilityState !== "hidden") void load();
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, []);

  useEffect(() => {
    const wait = nextReloadMs(status, Date.now());
    if (wait === null) return;
    const timer = window.setTimeout(() => {
      if (document.visibilityState !== "hidden") void load();
    }, wait);
    return () => window.clearTimeout(timer);
  }, [status]);

  if (!available) return null;
  const claim = (status?.claim as Rec | null) ?? null;
  const history = <Link to="/dashboard/more/checkins/" className="text-sm underline">{t("account.more.history")}</Link>;
  if (!status || status.visible !== true) {
    return status?.history_available === true || failed ? <div className={CARD}>{history}</div> : null;
  }
  const min = Number(status.min_reward_bytes) || 0;
  const max = Number(status.max_reward_bytes) || 0;
  const rewardKnown = max > 0;
  const offer = status.eligible === true && !claim && (status.mode === "record_only" || rewardKnown);

  const checkIn = async () => {
    if (claiming || claim) return;
    setClaiming(true);
    try {
      const day = encodeURIComponent(String(status.business_day ?? ""));
      const answer = await commerceRequest<{ claim?: Rec }>("/checkins?client=app&expected_business_day=" + day, { method: "POST", body: { business_day: status.business_day } });
      const next = answer.claim ?? null;
      setStatus({ ...status, claim: next, eligible: false });
      const text = claimText(next, t);
      if (text) showInfo(next?.status === "recorded" ? text + " · " + t("account.more.recordOnly") : text);
    } catch {
      showError(t("errors.operationFailed"));
    } finally {
      setClaiming(false);
    }
  };

  return (
    <div className={CARD + " flex flex-wrap items-center gap-3"} data-testid="checkin-card">
      <div className="grow">
        <div className="font-semibold">{t("account.more.checkin")}</div>
        {rewardKnown ? <div className="text-xs text-slate-500">{min === max ? formatBytes(min) : formatBytes(min) + " – " + formatBytes(max)}</div> : null}
        {claim ? <div className="text-sm" data-testid="checkin-claim">{claimText(claim, t)}</div> : null}
      </div>
      {offer ? <button type="button" className={PRIMARY} data-testid="checkin-button" disabled={claiming} onClick={() => void checkIn()}>{t("account.more.checkIn")}</button> : null}
      {history}
      {failed ? <button type="button" className={BUTTON} onClick={() => void load()}>{t("common.actions.retry")}</button> : null}
    </div>
  );
}
