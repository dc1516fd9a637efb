// Route guards. The welcome page forwards a signed-in user to the dashboard (following storage
// events, so a sign-in in another window counts); the sign-in pages say so once and move on;
// the dashboard home sends a signed-out user to the sign-in page before painting.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Navigate, useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { currentAuthData, hydrateFromStorage } from "../../lib/auth";
import { showInfo } from "../../lib/toast";

export function useSignedInFromStorage(): boolean | null {
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  useEffect(() => {
    const read = () => setSignedIn(currentAuthData() !== null);
    read();
    window.addEventListener("storage", read);
    return () => window.removeEventListener("storage", read);
  }, []);
  return signedIn;
}

export function WelcomeGuard({ children }: { children: ReactNode }) {
  const signedIn = useSignedInFromStorage();
  const navigate = useNavigate();
  useEffect(() => {
    if (signedIn) {
      hydrateFromStorage();
      void navigate("/dashboard/", { replace: true });
    }
  }, [signedIn, navigate]);
  if (signedIn !== false) return null;
  return <>{children}</>;
}

// `target` is computed when the guard fires: the pending return path of the sign-in page, or
// the dashboard.
export function SignedOutOnly({ children, target }: { children: ReactNode; target: () => string }) {
  const navigate = useNavigate();
  const { t } = useTranslation();
  const announced = useRef(false);
  const signedIn = currentAuthData() !== null;
  useEffect(() => {
    if (!signedIn || announced.current) return;
    announced.current = true;
    showInfo(t("auth.login.alreadySignedIn"), "already-signed-in");
    void navigate(target(), { replace: true });
  }, [signedIn, navigate, t, target]);
  if (signedIn) return null;
  return <>{children}</>;
}

// Renders the redirect instead of the screen, so a signed-out user never sees it painted.
export function SignedInOnly({ children }: { children: ReactNode }) {
  if (currentAuthData() === null) return <Navigate to="/login/" replace />;
  return <>{children}</>;
}
