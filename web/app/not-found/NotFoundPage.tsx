import { Link } from "react-router";
import { useTranslation } from "react-i18next";

export function NotFoundPage() {
  const { t } = useTranslation();
  return (
    <main className="flex min-h-full flex-col items-center justify-center gap-4 p-8 text-center">
      <p className="text-6xl font-bold text-slate-300">404</p>
      <h1 className="text-xl font-semibold">{t("common.notFound.title")}</h1>
      <p className="max-w-md text-slate-500">{t("common.notFound.body")}</p>
      <Link to="/" className="brand-button rounded-xl px-5 py-2 font-medium">
        {t("common.actions.backToHome")}
      </Link>
    </main>
  );
}
