// What every panel handler is given: the request as the middleware deciphered it, and the panel.
import type { IncomingHttpHeaders } from "node:http";
import type { AccountStore, Notice, User } from "./store.js";

export interface PanelRequest {
  method: string;
  panelPath: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  bodyText: string;
}

export interface PanelAnswer {
  status: number;
  value: unknown;
}

export interface Panel {
  store: AccountStore;
  origin: () => string;
  captchaRequired: () => boolean;
  // The notices as this panel serves them (with or without their pop-up marks).
  notices: () => Notice[];
  capTokenValid: (token: string) => boolean;
  sendCode: (email: string) => string;
  checkCode: (email: string, code: string) => boolean;
}

export const ok = (value: unknown): PanelAnswer => ({ status: 200, value });

export function authUser(panel: Panel, headers: IncomingHttpHeaders): User | undefined {
  const raw = headers.authorization;
  const value = (Array.isArray(raw) ? raw[0] : raw) ?? "";
  return panel.store.findByToken(value.replace(/^Bearer\s+/i, "").trim());
}
