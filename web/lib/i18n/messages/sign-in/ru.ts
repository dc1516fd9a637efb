import type { SignInMessages } from "./en-US";

export const signInRu: SignInMessages = {
  channel: "Способ входа",
  email: "Почта",
  phone: "Телефон",
  telephone: "Номер телефона",
  country: "Страна или регион",
  smsCode: "Код из SMS",
};
