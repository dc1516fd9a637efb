import type { SignInMessages } from "./en-US";

export const signInZhTW: SignInMessages = {
  channel: "登入方式",
  email: "電子郵件",
  phone: "手機",
  telephone: "手機號碼",
  country: "國家或地區",
  smsCode: "簡訊驗證碼",
};
