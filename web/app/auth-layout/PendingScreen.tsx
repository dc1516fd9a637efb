// A page of the sign-in area whose form arrives with its own screen work.
import { useTranslation } from "react-i18next";
import { AuthLayout, BrandMark } from "./AuthLayout";
import { greetingKey } from "./greeting";

export function PendingScreen({ titleKey, subtitleKey }: { titleKey: string; subtitleKey?: string }) {
  const { t } = useTranslation();
  return (
    <AuthLayout greeting={t(greetingKey(new Date().getHours()))}>
      <BrandMark />
      <h1 className="text-2xl font-bold">{t(titleKey)}</h1>
      {subtitleKey && <p className="mt-2 text-slate-500">{t(subtitleKey)}</p>}
      <p className="mt-6 text-sm text-slate-400">{t("common.comingSoon")}</p>
    </AuthLayout>
  );
}
