// The language choice: the six languages, each by its own name.
import { Languages } from "lucide-react";
import { useTranslation } from "react-i18next";
import { chooseLanguage, LANGUAGES, type Language } from "../../lib/i18n";
import { TABLES } from "../../lib/i18n/tables";

export function LanguageMenu({ className = "" }: { className?: string }) {
  const { t, i18n } = useTranslation();
  return (
    <label className={"inline-flex items-center gap-2 text-sm " + className}>
      <Languages className="h-4 w-4" aria-hidden="true" />
      <span className="sr-only">{t("common.language")}</span>
      <select
        data-testid="language-menu"
        aria-label={t("common.language")}
        className="rounded-lg border border-slate-300 bg-white px-2 py-1 text-slate-900 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100"
        value={i18n.language}
        onChange={(event) => void chooseLanguage(event.target.value as Language)}
      >
        {LANGUAGES.map((code) => (
          <option key={code} value={code}>
            {TABLES["en-US"].common.languages[code]}
          </option>
        ))}
      </select>
    </label>
  );
}
