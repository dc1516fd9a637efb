// The frame around every dashboard screen: the side bar on wide windows, the five-item bar on
// narrow ones (at the bottom, or the top when the branding says so), the account menu and the
// account reminders.
import { Link, NavLink, Outlet, useLocation } from "react-router";
import { useTranslation } from "react-i18next";
import { Activity, BarChart3, CircleUser, Globe2, LayoutGrid, LifeBuoy, Package, Power, Settings } from "lucide-react";
import type { ComponentType } from "react";
import { useBranding } from "../../lib/branding/BrandingProvider";
import { currentAuthData } from "../../lib/auth";
import { LanguageMenu } from "../frame/LanguageMenu";
import { ScreenBoundary } from "../frame/ErrorBoundary";
import { AccountMenu } from "./AccountMenu";
import { NotificationsMenu } from "./NotificationsMenu";
import { activeNarrowKey, activeWideKey, NARROW_ITEMS, wideItems } from "./nav";
import { RemindersBar } from "./RemindersBar";
import { useAccountReminders } from "./useAccountReminders";
import { unreadCount, useNotices } from "../../lib/notices/notices-store";
import { useEffect } from "react";

const ICONS: Record<string, ComponentType<{ className?: string }>> = {
  connect: Power,
  nodes: Globe2,
  connections: Activity,
  plans: Package,
  usage: BarChart3,
  tickets: LifeBuoy,
  profile: CircleUser,
  settings: Settings,
  more: LayoutGrid,
};

function Reminders() {
  const { reminders, dismiss } = useAccountReminders();
  return <RemindersBar reminders={reminders} dismiss={dismiss} />;
}

export function DashboardFrame() {
  const { t } = useTranslation();
  const theme = useBranding();
  const location = useLocation();
  const narrowActive = activeNarrowKey(location.pathname);
  const wideActive = activeWideKey(location.pathname);
  const top = theme.mobileMenuMode === "top";
  const signedIn = currentAuthData() !== null;
  const unread = useNotices((state) => unreadCount(state.notices, state.readIds));
  useEffect(() => {
    if (signedIn) void useNotices.getState().load();
  }, [signedIn]);

  const narrowBar = (
    <nav
      aria-label={t("dashboard.menu.navigation")}
      data-testid="narrow-nav"
      className={
        "flex justify-around border-slate-200 bg-white py-2 md:hidden dark:border-slate-800 dark:bg-slate-950 " +
        (top ? "border-b" : "border-t")
      }
    >
      {NARROW_ITEMS.map((item) => {
        const Icon = ICONS[item.key]!;
        const active = narrowActive === item.key;
        return (
          <Link
            key={item.key}
            to={item.href}
            aria-current={active ? "page" : undefined}
            className={"flex flex-col items-center gap-1 px-2 text-xs " + (active ? "font-semibold text-[var(--brand-primary)]" : "text-slate-500")}
          >
            <span className="relative">
              <Icon className="h-5 w-5" />
              {item.key === "more" && unread > 0 && (
                <span data-testid="more-unread-dot" className="absolute -right-1 -top-1 h-2 w-2 rounded-full bg-red-500" />
              )}
            </span>
            {t(item.labelKey)}
          </Link>
        );
      })}
    </nav>
  );

  return (
    <div className="flex h-full bg-slate-50 text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <aside className="hidden w-60 flex-col border-r border-slate-200 bg-white p-4 md:flex dark:border-slate-800 dark:bg-slate-900" data-testid="side-nav">
        <Link to="/dashboard/" className="mb-6 flex items-center gap-3">
          <img src={theme.logoPath} alt="" className="h-9 w-9 rounded-xl" />
          {theme.logoLayout === "icon-name" && <span className="font-semibold">{theme.name}</span>}
        </Link>
        <nav aria-label={t("dashboard.menu.navigation")} className="flex flex-col gap-1">
          {wideItems(theme.showUsageDetails).map((item) => {
            const Icon = ICONS[item.key]!;
            return (
              <NavLink
                key={item.key}
                to={item.href}
                end
                className={
                  "flex items-center gap-3 rounded-xl px-3 py-2 text-sm " +
                  (wideActive === item.key ? "bg-slate-100 font-semibold dark:bg-slate-800" : "text-slate-600 dark:text-slate-300")
                }
              >
                <Icon className="h-4 w-4" />
                {t(item.labelKey)}
              </NavLink>
            );
          })}
        </nav>
      </aside>
      <div className="flex min-w-0 flex-1 flex-col">
        {top && narrowBar}
        <header className="flex items-center justify-end gap-3 px-4 py-3 md:px-8">
          <LanguageMenu />
          {signedIn && <NotificationsMenu />}
          {signedIn && <AccountMenu />}
        </header>
        {signedIn && <Reminders />}
        <main className="min-h-0 flex-1 overflow-y-auto">
          <ScreenBoundary>
            <Outlet />
          </ScreenBoundary>
        </main>
        {!top && narrowBar}
      </div>
    </div>
  );
}
