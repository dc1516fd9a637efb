// The registration configuration as the sign-in and sign-up form use it, read defensively.
export interface RegistrationConfig {
  emailVerify: boolean;
  inviteForce: boolean;
  suffixes: string[];
  // PPanel only: telephone accounts, and the dial or ISO codes allowed (empty: all).
  phoneEnable: boolean;
  phoneWhitelist: unknown[];
}

export function readRegistrationConfig(raw: Record<string, unknown>): RegistrationConfig {
  const list = Array.isArray(raw.email_whitelist_suffix) ? raw.email_whitelist_suffix : [];
  return {
    emailVerify: Number(raw.is_email_verify) === 1,
    inviteForce: Number(raw.is_invite_force) === 1,
    suffixes: list
      .filter((s): s is string => typeof s === "string" && s.trim() !== "")
      .map((s) => (s.trim().startsWith("@") ? s.trim() : "@" + s.trim())),
    phoneEnable: raw.phone_enable === true,
    phoneWhitelist: Array.isArray(raw.phone_whitelist) ? raw.phone_whitelist : [],
  };
}

// An at sign typed into the name field cuts the text from the at sign on.
export function emailName(text: string): string {
  const at = text.indexOf("@");
  return at < 0 ? text : text.slice(0, at);
}

export type RegistrationCheck =
  | "auth.form.passwordsDiffer"
  | "auth.form.enterEmailCode"
  | "auth.form.enterSmsCode"
  | "auth.form.enterInvite"
  | null;

export function checkRegistration(
  config: Pick<RegistrationConfig, "emailVerify" | "inviteForce"> & Partial<RegistrationConfig>,
  fields: { password: string; confirm: string; emailCode: string; inviteCode: string; channel?: "email" | "phone"; smsCode?: string },
): RegistrationCheck {
  if (fields.password !== fields.confirm) return "auth.form.passwordsDiffer";
  if (fields.channel === "phone") {
    if ((fields.smsCode ?? "").trim() === "") return "auth.form.enterSmsCode";
  } else if (config.emailVerify && fields.emailCode.trim() === "") return "auth.form.enterEmailCode";
  if (config.inviteForce && fields.inviteCode.trim() === "") return "auth.form.enterInvite";
  return null;
}
