// The frame of a dashboard screen: its title, and its content once the screen's own work is in.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";

export function ScreenFrame({ titleKey, children }: { titleKey: string; children?: ReactNode }) {
  const { t } = useTranslation();
  return (
    <section className="mx-auto w-full max-w-5xl p-4 md:p-8">
      <h1 className="text-2xl font-bold">{t(titleKey)}</h1>
      {children ?? <p className="mt-4 text-sm text-slate-400">{t("common.comingSoon")}</p>}
    </section>
  );
}
