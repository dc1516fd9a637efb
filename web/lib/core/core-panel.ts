// What the core store needs from the panel: the board kind, the account's subscriptions (PPanel)
// and one subscription record. The default goes through the panel client; tests install their own.
import { getSiteConfig, getSubscribe, listPPanelSubscriptions } from "../api/panel-api";
import { middlewareClient } from "../api/middleware-client";
import { adaptSubscription, type PPanelSubscriptionEntry } from "../api/ppanel-adapters";

export interface CorePanel {
  init(): Promise<void>;
  isPPanel(): boolean;
  listSubscriptions(): Promise<PPanelSubscriptionEntry[]>;
  // The subscription record of one PPanel entry; without a readable site configuration its
  // configuration link is empty.
  subscriptionOf(entry: PPanelSubscriptionEntry): Promise<Record<string, unknown>>;
  getSubscribe(): Promise<Record<string, unknown>>;
}

const defaultPanel: CorePanel = {
  init: () => middlewareClient().init(),
  isPPanel: () => middlewareClient().isPPanel(),
  listSubscriptions: () => listPPanelSubscriptions(),
  subscriptionOf: async (entry) => {
    const site = await getSiteConfig().catch(() => null);
    return { ...adaptSubscription(entry, site, window.location.origin) };
  },
  getSubscribe: async () => ({ ...(await getSubscribe()) }),
};

let current: CorePanel = defaultPanel;

export function corePanel(): CorePanel {
  return current;
}

export function setCorePanel(panel: CorePanel | null): void {
  current = panel ?? defaultPanel;
}
