// Shared class names and small helpers of the account screens.
import { toUserMessage } from "../../../lib/errors/error-mapper";

export const BUTTON =
  "rounded-lg border border-slate-300 px-3 py-1.5 text-sm font-medium hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:hover:bg-slate-800";
export const PRIMARY = "brand-button rounded-lg px-4 py-2 text-sm font-semibold text-white disabled:opacity-50";
export const CARD = "rounded-2xl border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-800 dark:bg-slate-900";
export const FIELD =
  "w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm text-slate-900 disabled:opacity-60 dark:border-slate-700 dark:bg-slate-950 dark:text-slate-100";

// "The mapped error, or this text": the mapped copy when the error carries a text, else the
// screen's own fallback.
export function mappedOr(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text.trim() === "" ? fallback : toUserMessage(error);
}

export function isAbort(error: unknown): boolean {
  return !!error && typeof error === "object" && (error as { name?: unknown }).name === "AbortError";
}

export type Rec = Record<string, unknown>;

export function formatBytes(bytes: unknown): string {
  const n = typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return (unit === 0 ? String(value) : value.toFixed(2)) + " " + units[unit];
}

export function formatDate(seconds: unknown, language: string, withTime = false): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "-";
  const date = new Date(seconds * 1000);
  return withTime ? date.toLocaleString(language) : date.toLocaleDateString(language);
}
