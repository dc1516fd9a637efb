import { useCallback } from "react";
import { PendingScreen } from "../auth-layout/PendingScreen";
import { SignedOutOnly } from "../frame/guards";

export function SignUpPage() {
  const target = useCallback(() => "/dashboard/", []);
  return (
    <SignedOutOnly target={target}>
      <PendingScreen titleKey="auth.signUp.title" />
    </SignedOutOnly>
  );
}
