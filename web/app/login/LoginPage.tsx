// The sign-in page (`/login`). A signed-in user is sent on to the pending return path.
import { useCallback } from "react";
import { useLocation } from "react-router";
import { useTranslation } from "react-i18next";
import { AuthForm } from "../auth-layout/AuthForm";
import { AuthLayout, BrandMark } from "../auth-layout/AuthLayout";
import { greetingKey } from "../auth-layout/greeting";
import { SignedOutOnly } from "../frame/guards";
import { returnPath } from "./return-path";

export function LoginPage() {
  const { t } = useTranslation();
  const location = useLocation();
  const target = useCallback(() => returnPath(location.search), [location.search]);
  return (
    <SignedOutOnly target={target}>
      <AuthLayout greeting={t(greetingKey(new Date().getHours()))}>
        <BrandMark />
        <AuthForm mode="login" />
      </AuthLayout>
    </SignedOutOnly>
  );
}
