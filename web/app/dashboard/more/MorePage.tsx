// The "More" hub (`/dashboard/more/`): the service notices, the daily check-in card, the store
// link (only when the catalogue has products), links to the other account screens, and on narrow
// windows the log-out button.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate } from "react-router";
import { useBranding } from "../../../lib/branding/BrandingProvider";
import { useNotices, type Notice } from "../../../lib/notices/notices-store";
import { BUTTON, CARD } from "../account/ui";
import { NoticeDialog, NoticeEntry } from "../notices/NoticeViews";
import { logOut } from "../log-out";
import { useCatalogue } from "../store/useCatalogue";
import { CheckinCard } from "./CheckinCard";

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < 768);
  useEffect(() => {
    const update = () => setNarrow(window.innerWidth < 768);
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return narrow;
}

export function NoticesPanel() {
  const { t } = useTranslation();
  const { status, notices, readIds, load, markRead } = useNotices();
  const [open, setOpen] = useState<Notice | null>(null);
  const [all, setAll] = useState(false);
  const narrow = useNarrow();
  useEffect(() => {
    void load();
  }, [load]);
  const read = new Set(readIds);
  const shown = narrow && !all ? notices.slice(0, 2) : notices;

  return (
    <div className={CARD + " flex flex-col gap-3"} data-testid="notices-panel">
      <div>
        <h2 className="font-semibold">{t("account.more.notifications")}</h2>
        <p className="text-xs text-slate-500">{t("account.more.notificationsHint")}</p>
      </div>
      {status === "failed" ? (
        <div className="flex items-center gap-3 text-sm">
          <span>{t("account.profile.loadFailed")}</span>
          <button type="button" className={BUTTON} onClick={() => { useNotices.setState({ status: "idle" }); void load(); }}>{t("common.actions.retry")}</button>
        </div>
      ) : notices.length === 0 && status === "loaded" ? (
        <p className="text-sm text-slate-500">{t("account.more.noAnnouncements")}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {shown.map((n) => (
            <li key={n.id}>
              <NoticeEntry
                notice={n}
                unread={!read.has(n.id)}
                onOpen={() => {
                  markRead(n.id);
                  setOpen(n);
                }}
              />
            </li>
          ))}
        </ul>
      )}
      {narrow && notices.length > 2 ? (
        <button type="button" className="self-start text-sm underline" onClick={() => setAll(!all)}>{all ? t("account.more.showLess") : t("account.more.viewAll")}</button>
      ) : null}
      {open ? <NoticeDialog notice={open} onClose={() => setOpen(null)} /> : null}
    </div>
  );
}

export function MorePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const branding = useBranding();
  const catalogue = useCatalogue();
  const narrow = useNarrow();
  const links: [string, string][] = [
    ["/dashboard/connections/", "dashboard.menu.liveConnections"],
    ...(branding.showUsageDetails ? ([["/dashboard/usage/", "dashboard.menu.usage"]] as [string, string][]) : []),
    ["/dashboard/tickets/", "dashboard.menu.tickets"],
    ["/dashboard/settings/", "dashboard.menu.settings"],
  ];
  return (
    <section className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-4 md:p-8" data-testid="more-page">
      <header>
        <h1 className="text-2xl font-bold">{t("dashboard.screens.more")}</h1>
        <p className="text-sm text-slate-500">{t("account.more.subtitle")}</p>
      </header>
      <NoticesPanel />
      <CheckinCard />
      {catalogue.products.length > 0 ? (
        <Link to="/dashboard/store/" className={CARD + " hover:border-slate-400"} data-testid="more-store">
          <div className="font-semibold">{t("account.more.store")}</div>
          <div className="text-xs text-slate-500">{t("account.more.storeHint")}</div>
        </Link>
      ) : null}
      <div className={CARD + " flex flex-col divide-y divide-slate-100 p-0 dark:divide-slate-800"}>
        {links.map(([href, key]) => (
          <Link key={href} to={href} className="px-4 py-3 text-sm font-medium hover:bg-slate-50 dark:hover:bg-slate-800">{t(key)}</Link>
        ))}
      </div>
      {narrow ? (
        <button
          type="button"
          className={BUTTON + " text-red-700"}
          onClick={() => void logOut().then((done) => done && navigate("/login/"))}
        >
          {t("common.actions.logOut")}
        </button>
      ) : null}
    </section>
  );
}
