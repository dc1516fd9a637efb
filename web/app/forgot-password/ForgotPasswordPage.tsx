import { useCallback } from "react";
import { PendingScreen } from "../auth-layout/PendingScreen";
import { SignedOutOnly } from "../frame/guards";

export function ForgotPasswordPage() {
  const target = useCallback(() => "/dashboard", []);
  return (
    <SignedOutOnly target={target}>
      <PendingScreen titleKey="auth.forgot.title" subtitleKey="auth.forgot.subtitle" />
    </SignedOutOnly>
  );
}
