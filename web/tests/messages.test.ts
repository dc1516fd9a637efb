import { describe, expect, it } from "vitest";
import { LANGUAGES } from "../lib/i18n/languages";
import { TABLES } from "../lib/i18n/tables";

function leaves(node: unknown, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(node as Record<string, unknown>)) {
    const path = prefix ? prefix + "." + key : key;
    if (typeof value === "string") out.set(path, value);
    else for (const [k, v] of leaves(value, path)) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

// Texts that are the same in every language by nature: each language's own name.
const SAME_EVERYWHERE = (key: string) => key.startsWith("common.languages.");

const english = leaves(TABLES["en-US"]);

describe("message tables", () => {
  it.each(LANGUAGES.filter((l) => l !== "en-US"))("%s has exactly the English keys", (language) => {
    const table = leaves(TABLES[language]);
    expect([...table.keys()].sort()).toEqual([...english.keys()].sort());
  });

  it.each(LANGUAGES.filter((l) => l !== "en-US"))("%s leaves no English copy behind", (language) => {
    const table = leaves(TABLES[language]);
    const untranslated = [...english].filter(([key, text]) => !SAME_EVERYWHERE(key) && table.get(key) === text);
    expect(untranslated).toEqual([]);
  });

  it.each(LANGUAGES)("%s keeps every placeholder of the English text", (language) => {
    const table = leaves(TABLES[language]);
    for (const [key, text] of english) {
      expect([key, placeholders(table.get(key) ?? "")]).toEqual([key, placeholders(text)]);
    }
  });

  it("has no empty text", () => {
    for (const language of LANGUAGES) {
      for (const [key, text] of leaves(TABLES[language])) expect([language, key, text.trim() === ""]).toEqual([language, key, false]);
    }
  });
});
