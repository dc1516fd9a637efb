// Dashboard navigation: the five items of the narrow bar, the side bar of wide windows, and which
// narrow item a route lights up.
export interface NavItem {
  key: string;
  labelKey: string;
  href: string;
}

export const NARROW_ITEMS: NavItem[] = [
  { key: "connect", labelKey: "dashboard.menu.connect", href: "/dashboard/" },
  { key: "nodes", labelKey: "dashboard.menu.selectNode", href: "/dashboard/nodes/" },
  { key: "plans", labelKey: "dashboard.menu.plans", href: "/dashboard/plan/" },
  { key: "profile", labelKey: "dashboard.menu.profile", href: "/dashboard/profile/" },
  { key: "more", labelKey: "dashboard.menu.more", href: "/dashboard/more/" },
];

export function wideItems(showUsage: boolean): NavItem[] {
  const items: NavItem[] = [
    { key: "connect", labelKey: "dashboard.menu.connect", href: "/dashboard/" },
    { key: "nodes", labelKey: "dashboard.menu.selectNode", href: "/dashboard/nodes/" },
    { key: "connections", labelKey: "dashboard.menu.liveConnections", href: "/dashboard/connections/" },
    { key: "plans", labelKey: "dashboard.menu.plans", href: "/dashboard/plan/" },
    { key: "usage", labelKey: "dashboard.menu.usage", href: "/dashboard/usage/" },
    { key: "tickets", labelKey: "dashboard.menu.tickets", href: "/dashboard/tickets/" },
    { key: "profile", labelKey: "dashboard.menu.profile", href: "/dashboard/profile/" },
    { key: "settings", labelKey: "dashboard.menu.settings", href: "/dashboard/settings/" },
  ];
  return showUsage ? items : items.filter((item) => item.key !== "usage");
}

function normalise(pathname: string): string {
  return pathname.endsWith("/") ? pathname : pathname + "/";
}

export function activeNarrowKey(pathname: string): string {
  const path = normalise(pathname);
  if (path === "/dashboard/") return "connect";
  if (path === "/dashboard/nodes/") return "nodes";
  if (path === "/dashboard/plan/") return "plans";
  if (path === "/dashboard/profile/" || path === "/dashboard/order/" || path === "/dashboard/profile/orders/") return "profile";
  return "more";
}

export function activeWideKey(pathname: string): string | null {
  const path = normalise(pathname);
  const match = wideItems(true).find((item) => item.href === path);
  if (match) return match.key;
  if (path === "/dashboard/order/" || path === "/dashboard/profile/orders/") return "profile";
  return null;
}
