// English copy of the sign-in form's telephone channel: the source table of this area. Every
// other language's table of the area has exactly these keys.
export const signInEnUS = {
  channel: "Sign-in method",
  email: "Email",
  phone: "Phone",
  telephone: "Phone number",
  country: "Country or region",
  smsCode: "SMS code",
};

export type SignInMessages = { [K in keyof typeof signInEnUS]: string };
