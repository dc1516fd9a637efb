// The three request functions the screens use for panel calls: `panelGet`, `panelForm` and
// `panelJson`. They add the common headers, handle an expired sign-in and the human
// verification, show errors and panel messages as toasts, and rethrow so a screen can show its
// own state.
import { clearAuth, currentAuthData } from "../auth";
import { toUserMessage } from "../errors/error-mapper";
import { EVENTS, fire } from "../events";
import { requestLanguage } from "../i18n/languages";
import { KEYS, readKey, removeKey } from "../storage";
import { showPanelToast } from "../toast";
import { middlewareClient, PanelHttpError } from "./middleware-client";

export interface GetOptions {
  signal?: AbortSignal;
  isCurrent?: () => boolean;
}

export interface PPanelResult<T> {
  data: T;
  message?: string;
}

function abortError(): Error {
  return new DOMException("The operation was aborted.", "AbortError");
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}

export function commonHeaders(): Record<string, string> {
  const headers: Record<string, string> = { "Accept-Language": requestLanguage() };
  const auth = readKey(KEYS.authData);
  if (auth) {
    headers.Authorization = middlewareClient().isPPanel() ? auth.replace(/^Bearer\s*/, "") : auth;
  }
  const cap = readKey(KEYS.capToken);
  if (cap) headers["X-Cap-Token"] = cap;
  return headers;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isUnauthorized(error: unknown): boolean {
  return error instanceof PanelHttpError && error.status === 401;
}

// Sends the window to the verification page, which returns here once the check is passed.
export function redirectToVerification(error: unknown): boolean {
  if (!messageOf(error).includes("NEED_CAPTCHA")) return false;
  if (typeof window === "undefined" || window.location.pathname.replace(/\/+$/, "") === "/verify") return true;
  const here = window.location.pathname + window.location.search;
  window.location.assign("/verify?redirect=" + encodeURIComponent(here));
  return true;
}

function showError(error: unknown): void {
  showPanelToast("error", toUserMessage(error));
}

function showMessage(message: unknown): void {
  if (typeof message !== "string" || message === "") return;
  const client = middlewareClient();
  if (client.boardType === "Xboard" && message === "操作成功") return;
  if (client.isPPanel() && (message === "success" || message === "Success")) return;
  showPanelToast("info", message);
}

export async function panelGet<T = unknown>(path: string, options: GetOptions = {}): Promise<T> {
  const startedWith = currentAuthData();
  const current = () =>
    !options.signal?.aborted && (options.isCurrent ? options.isCurrent() : true) && currentAuthData() === startedWith;
  const client = middlewareClient();
  await client.init();
  if (!current()) throw abortError();
  try {
    return await client.request<T>(path, {
      method: "GET",
      headers: commonHeaders(),
      cache: "no-store",
      deferUnauthorized: true,
      ...(options.signal ? { signal: options.signal } : {}),
    });
  } catch (error) {
    if (!current()) throw abortError();
    if (isAbortError(error)) throw error;
    if (isUnauthorized(error)) {
      clearAuth();
      if (!options.signal?.aborted && currentAuthData() === null) showError(new Error("HTTP 401: Unauthorized"));
      throw error;
    }
    if (!redirectToVerification(error)) showError(error);
    throw error;
  }
}

function formBody(fields: Record<string, unknown>): string {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(fields)) {
    if (value === null || value === undefined || value === "") continue;
    params.append(name, String(value));
  }
  return params.toString();
}

export async function panelForm<T = unknown>(path: string, fields: Record<string, unknown> = {}): Promise<T> {
  const client = middlewareClient();
  await client.init();
  let answer: T;
  try {
    answer = await client.request<T>(path, {
      method: "POST",
      headers: { ...commonHeaders(), "Content-Type": "application/x-www-form-urlencoded" },
      body: formBody(fields),
    });
  } catch (error) {
    if (isUnauthorized(error)) {
      removeKey(KEYS.token);
      removeKey(KEYS.authData);
      showError(error);
      throw error;
    }
    if (!redirectToVerification(error)) showError(error);
    throw error;
  }
  fire(EVENTS.remindersRefresh);
  if (answer && typeof answer === "object") showMessage((answer as Record<string, unknown>).message);
  return answer;
}

// Checks the PPanel answer envelope: a numeric code other than 0 and 200 is an error.
export function unwrapPPanel<T>(answer: unknown, withCode = true): PPanelResult<T> {
  const record = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const code = record.code;
  if (typeof code === "number" && code !== 0 && code !== 200) {
    const msg = typeof record.msg === "string" && record.msg !== "" ? record.msg : null;
    throw new Error(msg ?? (withCode ? "PPanel request failed (" + code + ")" : "PPanel request failed"));
  }
  const result: PPanelResult<T> = { data: record.data as T };
  if (typeof record.msg === "string") result.message = record.msg;
  return result;
}

export async function panelJson<T = unknown>(
  path: string,
  method: string,
  body?: unknown,
): Promise<PPanelResult<T>> {
  const client = middlewareClient();
  await client.init();
  let result: PPanelResult<T>;
  try {
    const answer = await client.request<unknown>(path, {
      method,
      headers: { ...commonHeaders(), "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    result = unwrapPPanel<T>(answer);
  } catch (error) {
    if (isUnauthorized(error)) clearAuth();
    showError(error);
    throw error;
  }
  fire(EVENTS.remindersRefresh);
  showMessage(result.message);
  return result;
}
