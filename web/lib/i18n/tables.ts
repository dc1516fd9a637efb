// All message tables by language.
import type { Language } from "./languages";
import { enUS, type Messages } from "./messages/en-US";
import { ja } from "./messages/ja";
import { ko } from "./messages/ko";
import { ru } from "./messages/ru";
import { zhCN } from "./messages/zh-CN";
import { zhTW } from "./messages/zh-TW";

export const TABLES: Record<Language, Messages> = {
  "en-US": enUS,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  ja,
  ko,
  ru,
};

// Looks up a dotted key ("errors.networkFailed") in one table; undefined when absent.
export function lookup(language: Language, key: string): string | undefined {
  let node: unknown = TABLES[language];
  for (const part of key.split(".")) {
    if (!node || typeof node !== "object") return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

export function format(text: string, values: Record<string, string | number> = {}): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}
