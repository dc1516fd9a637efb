// Runs the account reminder poll while the dashboard frame is shown: on mount, every 60 s, on
// focus, coming online, visibility changes and route changes, and forced by the reminders
// refresh event. Dismissed reminders stay hidden for the page's lifetime.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation } from "react-router";
import { fetchOrders, fetchPlans, fetchTickets, getSubscribe } from "../../lib/api/panel-api";
import { middlewareClient } from "../../lib/api/middleware-client";
import { currentAuthData } from "../../lib/auth";
import { useCoreStore } from "../../lib/core/core-store";
import { EVENTS } from "../../lib/events";
import { ReminderPoller, POLL_INTERVAL_MS, type Reminder } from "../../lib/reminders/reminders";
import { KEYS, readKey } from "../../lib/storage";

const dismissed = new Set<string>();

async function loadSources() {
  const subscriptionId = readKey(KEYS.ppanelSubscriptionId);
  const [orders, tickets, subscription, plans] = await Promise.allSettled([
    fetchOrders(),
    fetchTickets(),
    getSubscribe(),
    fetchPlans(),
  ]);
  const value = <T,>(r: PromiseSettledResult<T>): T | null => (r.status === "fulfilled" ? r.value : null);
  const rawSubscription = value(subscription);
  return {
    orders: value(orders)?.list ?? [],
    tickets: value(tickets) ?? [],
    subscription: rawSubscription,
    plans: value(plans) ?? [],
    isPPanel: middlewareClient().isPPanel(),
    rawSubscription,
    subscriptionId,
  };
}

export function useAccountReminders(): { reminders: Reminder[]; dismiss(id: string): void } {
  const [all, setAll] = useState<Reminder[]>([]);
  const [, setVersion] = useState(0);
  const location = useLocation();
  const poller = useRef<ReminderPoller | null>(null);

  if (!poller.current) {
    poller.current = new ReminderPoller({
      now: () => Date.now(),
      isHidden: () => document.visibilityState === "hidden",
      isOnline: () => navigator.onLine !== false,
      authData: currentAuthData,
      subscriptionId: () => readKey(KEYS.ppanelSubscriptionId),
      load: loadSources,
      onReminders: setAll,
      onSubscription: (subscription) => {
        if (subscription) useCoreStore.getState().updateTraffic(subscription);
      },
    });
  }

  useEffect(() => {
    const poll = () => void poller.current!.request(false);
    const forced = () => void poller.current!.request(true);
    poll();
    const timer = window.setInterval(poll, POLL_INTERVAL_MS);
    window.addEventListener("focus", poll);
    window.addEventListener("online", poll);
    document.addEventListener("visibilitychange", poll);
    window.addEventListener(EVENTS.remindersRefresh, forced);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", poll);
      window.removeEventListener("online", poll);
      document.removeEventListener("visibilitychange", poll);
      window.removeEventListener(EVENTS.remindersRefresh, forced);
    };
  }, []);

  useEffect(() => {
    void poller.current!.request(false);
  }, [location.pathname, location.search]);

  const dismiss = useCallback((id: string) => {
    dismissed.add(id);
    setVersion((v) => v + 1);
  }, []);

  const reminders = useMemo(() => all.filter((r) => !dismissed.has(r.id)), [all, dismissed.size]);
  return { reminders, dismiss };
}
