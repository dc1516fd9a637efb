import type { SignInMessages } from "./en-US";

export const signInJa: SignInMessages = {
  channel: "サインイン方法",
  email: "メール",
  phone: "電話",
  telephone: "電話番号",
  country: "国または地域",
  smsCode: "SMS 認証コード",
};
