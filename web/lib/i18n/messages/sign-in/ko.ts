import type { SignInMessages } from "./en-US";

export const signInKo: SignInMessages = {
  channel: "로그인 방법",
  email: "이메일",
  phone: "휴대폰",
  telephone: "휴대폰 번호",
  country: "국가 또는 지역",
  smsCode: "SMS 인증 코드",
};
