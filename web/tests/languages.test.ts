import { beforeEach, describe, expect, it } from "vitest";
import { normaliseLanguage, requestLanguage } from "../lib/i18n/languages";
import { KEYS } from "../lib/storage";
import { resetPage } from "./setup-helpers";

describe("language normalisation", () => {
  it.each([
    ["zh-Hant", "zh-TW"],
    ["zh-tw", "zh-TW"],
    [" ZH-HK ", "zh-TW"],
    ["zh-MO", "zh-TW"],
    ["zh", "zh-CN"],
    ["zh-Hans-CN", "zh-CN"],
    ["zh-Hant-TW", "zh-CN"],
    ["ja-JP", "ja"],
    ["ko", "ko"],
    ["ru-RU", "ru"],
    ["pt-BR", "en-US"],
    ["", "en-US"],
    [null, "en-US"],
  ])("%j gives %s", (input, expected) => {
    expect(normaliseLanguage(input)).toBe(expected);
  });
});

describe("request language", () => {
  beforeEach(() => {
    resetPage();
    document.documentElement.lang = "";
  });

  it("prefers the stored choice, then the document's language", () => {
    localStorage.setItem(KEYS.locale, "ko");
    document.documentElement.lang = "ja";
    expect(requestLanguage()).toBe("ko");
    localStorage.removeItem(KEYS.locale);
    expect(requestLanguage()).toBe("ja");
  });

  it("treats any traditional form as zh-TW", () => {
    document.documentElement.lang = "zh-Hant-TW";
    expect(requestLanguage()).toBe("zh-TW");
  });
});
