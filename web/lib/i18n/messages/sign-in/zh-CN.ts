import type { SignInMessages } from "./en-US";

export const signInZhCN: SignInMessages = {
  channel: "登录方式",
  email: "邮箱",
  phone: "手机",
  telephone: "手机号码",
  country: "国家或地区",
  smsCode: "短信验证码",
};
