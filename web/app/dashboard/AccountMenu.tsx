// The account menu: the signed-in address, usage details, orders, password change and log out.
import { useState } from "react";
import { Link, useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { CircleUser } from "lucide-react";
import { useBranding } from "../../lib/branding/BrandingProvider";
import { logOut } from "./log-out";
import { KEYS, readKey } from "../../lib/storage";

export function AccountMenu() {
  const { t } = useTranslation();
  const theme = useBranding();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const email = readKey(KEYS.authEmail);
  const item = "block w-full rounded-lg px-3 py-2 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-800";
  return (
    <div className="relative">
      <button type="button" aria-label={t("dashboard.account.myAccount")} aria-expanded={open} onClick={() => setOpen(!open)}>
        <CircleUser className="h-7 w-7" aria-hidden="true" />
      </button>
      {open && (
        <div
          role="menu"
          className="absolute right-0 z-20 mt-2 w-64 rounded-xl border border-slate-200 bg-white p-2 shadow-lg dark:border-slate-800 dark:bg-slate-900"
        >
          <div className="px-3 py-2">
            <p className="text-sm font-semibold">{t("dashboard.account.myAccount")}</p>
            <p className="truncate text-xs text-slate-500">{email ? email : t("dashboard.account.signedIn")}</p>
          </div>
          {theme.showUsageDetails && (
            <Link role="menuitem" className={item} to="/dashboard/usage/" onClick={() => setOpen(false)}>
              {t("dashboard.account.usageDetails")}
            </Link>
          )}
          <Link role="menuitem" className={item} to="/dashboard/profile/" onClick={() => setOpen(false)}>
            {t("dashboard.account.myOrders")}
          </Link>
          <Link role="menuitem" className={item} to="/dashboard/profile/?tab=security" onClick={() => setOpen(false)}>
            {t("dashboard.account.changePassword")}
          </Link>
          <button
            role="menuitem"
            type="button"
            className={item + " text-red-600"}
            onClick={() => void logOut().then((ok) => ok && navigate("/login/", { replace: true }))}
          >
            {t("dashboard.account.logOut")}
          </button>
        </div>
      )}
    </div>
  );
}
