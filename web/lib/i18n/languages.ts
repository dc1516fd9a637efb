// The six interface languages and how a stored or browser language code maps onto them.
import { KEYS, readKey } from "../storage";

export const LANGUAGES = ["en-US", "zh-CN", "zh-TW", "ja", "ko", "ru"] as const;
export type Language = (typeof LANGUAGES)[number];
export const DEFAULT_LANGUAGE: Language = "en-US";

export function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && (LANGUAGES as readonly string[]).includes(value);
}

export function normaliseLanguage(value: string | null | undefined): Language {
  const code = (value ?? "").trim().toLowerCase();
  if (code === "zh-tw" || code === "zh-hk" || code === "zh-mo" || code === "zh-hant") return "zh-TW";
  if (code.startsWith("zh")) return "zh-CN";
  if (code.startsWith("ja")) return "ja";
  if (code.startsWith("ko")) return "ko";
  if (code.startsWith("ru")) return "ru";
  return "en-US";
}

function browserLanguage(): string | null {
  return typeof navigator === "undefined" ? null : navigator.language || null;
}

// The language the interface starts in: the stored choice, else the browser's.
export function initialLanguage(): Language {
  return normaliseLanguage(readKey(KEYS.locale) ?? browserLanguage());
}

// The language sent as Accept-Language and used by the error mapper: the stored choice, else the
// document's language, else the browser's; any traditional-Chinese form counts as zh-TW.
export function requestLanguage(): Language {
  const raw =
    readKey(KEYS.locale) ||
    (typeof document !== "undefined" ? document.documentElement.lang : "") ||
    browserLanguage() ||
    "";
  if (/zh-(Hant|HK|TW)/i.test(raw)) return "zh-TW";
  return normaliseLanguage(raw);
}
