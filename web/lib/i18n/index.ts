// Interface language: i18next set up with the six tables, and the language switch.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { KEYS, writeKey } from "../storage";
import { LANGUAGES, initialLanguage, type Language } from "./languages";
import { TABLES } from "./tables";

export { LANGUAGES, normaliseLanguage, requestLanguage, initialLanguage, type Language } from "./languages";

let started = false;

export function startI18n(): typeof i18next {
  if (started) return i18next;
  started = true;
  const language = initialLanguage();
  void i18next.use(initReactI18next).init({
    resources: Object.fromEntries(LANGUAGES.map((code) => [code, { translation: TABLES[code] }])),
    lng: language,
    fallbackLng: false,
    supportedLngs: [...LANGUAGES],
    interpolation: { escapeValue: false, prefix: "{", suffix: "}" },
    returnNull: false,
    // The tables are in the bundle, so the first render already has its copy.
    initAsync: false,
  });
  if (typeof document !== "undefined") document.documentElement.lang = language;
  return i18next;
}

export function currentLanguage(): Language {
  return (i18next.language as Language) || initialLanguage();
}

export async function chooseLanguage(language: Language): Promise<void> {
  startI18n();
  writeKey(KEYS.locale, language);
  if (typeof document !== "undefined") document.documentElement.lang = language;
  await i18next.changeLanguage(language);
}
