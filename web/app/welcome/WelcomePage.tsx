// The welcome page (`/`): the ways to continue. A signed-in user is forwarded to the dashboard.
import { useEffect, useState } from "react";
import { Link } from "react-router";
import { useTranslation } from "react-i18next";
import { LogIn, ShoppingBag, UserPlus } from "lucide-react";
import { middlewareClient } from "../../lib/api/middleware-client";
import { useBranding } from "../../lib/branding/BrandingProvider";
import { guestCheckoutKey, readKey } from "../../lib/storage";
import { AuthLayout, BrandMark } from "../auth-layout/AuthLayout";
import { WelcomeGuard } from "../frame/guards";
import { WebsiteSignInPanel } from "./WebsiteSignInPanel";

type GuestButton = "none" | "buy" | "order";

function hasGuestOrder(): boolean {
  return readKey(guestCheckoutKey(middlewareClient().origin)) !== null;
}

async function guestOffersAvailable(): Promise<boolean> {
  const response = await middlewareClient().middlewareFetch(
    "/_proxy/guest-checkout/v1/offer?providers=btcpay,gmpay,store&catalog=1",
    { method: "GET", cache: "no-store", credentials: "omit", redirect: "error", referrerPolicy: "no-referrer" },
  );
  if (!response.ok) return false;
  const body = (await response.json()) as Record<string, unknown>;
  return body?.currency === "CNY" && !!body.offer && typeof body.offer === "object";
}

function useGuestButton(): GuestButton {
  const theme = useBranding();
  const [state, setState] = useState<GuestButton>("none");
  useEffect(() => {
    if (!theme.isLoaded) return;
    let live = true;
    if (hasGuestOrder()) setState("order");
    guestOffersAvailable()
      .then((ok) => {
        if (live && ok) setState(hasGuestOrder() ? "order" : "buy");
      })
      .catch(() => {
        // Without the guest service the button stays as it is.
      });
    return () => {
      live = false;
    };
  }, [theme.isLoaded]);
  return state;
}

const buttonBase = "flex w-full items-center justify-center gap-2 rounded-xl px-4 py-3 font-medium transition";

function WelcomeContent() {
  const { t } = useTranslation();
  const theme = useBranding();
  const guest = useGuestButton();
  return (
    <AuthLayout greeting={t("auth.welcome.greeting")}>
      <BrandMark />
      <h1 className="text-3xl font-bold tracking-tight" data-testid="welcome-title">
        {t("auth.welcome.title")}
      </h1>
      <p className="mt-2 text-slate-500" data-testid="welcome-subtitle">
        {t("auth.welcome.subtitle", { brand: theme.name })}
      </p>
      <div className="mt-8 flex flex-col gap-3">
        <WebsiteSignInPanel buttonClass={buttonBase} />
        <Link to="/login/" className={buttonBase + " border border-slate-300 dark:border-slate-700"}>
          <LogIn className="h-4 w-4" aria-hidden="true" />
          {t("auth.welcome.login")}
        </Link>
        <Link to="/sign-up/" className={buttonBase + " border border-slate-300 dark:border-slate-700"}>
          <UserPlus className="h-4 w-4" aria-hidden="true" />
          {t("auth.welcome.signUp")}
        </Link>
        {guest !== "none" && (
          <Link to="/guest-checkout/" className={buttonBase + " text-slate-600 underline-offset-4 hover:underline"}>
            <ShoppingBag className="h-4 w-4" aria-hidden="true" />
            {guest === "order" ? t("auth.welcome.orderDetails") : t("auth.welcome.buySubscription")}
          </Link>
        )}
      </div>
    </AuthLayout>
  );
}

export function WelcomePage() {
  return (
    <WelcomeGuard>
      <WelcomeContent />
    </WelcomeGuard>
  );
}
