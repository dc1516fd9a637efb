// The registration page (`/sign-up`); a `code` query value is the invite code.
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { AuthForm } from "../auth-layout/AuthForm";
import { AuthLayout, BrandMark } from "../auth-layout/AuthLayout";
import { greetingKey } from "../auth-layout/greeting";
import { SignedOutOnly } from "../frame/guards";

export function SignUpPage() {
  const { t } = useTranslation();
  const target = useCallback(() => "/dashboard/", []);
  return (
    <SignedOutOnly target={target}>
      <AuthLayout greeting={t(greetingKey(new Date().getHours()))}>
        <BrandMark />
        <AuthForm mode="sign-up" />
      </AuthLayout>
    </SignedOutOnly>
  );
}
