// The registration configuration as the sign-in and sign-up form use it, read defensively.
export interface RegistrationConfig {
  emailVerify: boolean;
  inviteForce: boolean;
  suffixes: string[];
}

export function readRegistrationConfig(raw: Record<string, unknown>): RegistrationConfig {
  const list = Array.isArray(raw.email_whitelist_suffix) ? raw.email_whitelist_suffix : [];
  return {
    emailVerify: Number(raw.is_email_verify) === 1,
    inviteForce: Number(raw.is_invite_force) === 1,
    suffixes: list
      .filter((s): s is string => typeof s === "string" && s.trim() !== "")
      .map((s) => (s.trim().startsWith("@") ? s.trim() : "@" + s.trim())),
  };
}

// An at sign typed into the name field cuts the text from the at sign on.
export function emailName(text: string): string {
  const at = text.indexOf("@");
  return at < 0 ? text : text.slice(0, at);
}

export type RegistrationCheck = "auth.form.passwordsDiffer" | "auth.form.enterEmailCode" | "auth.form.enterInvite" | null;

export function checkRegistration(
  config: RegistrationConfig,
  fields: { password: string; confirm: string; emailCode: string; inviteCode: string },
): RegistrationCheck {
  if (fields.password !== fields.confirm) return "auth.form.passwordsDiffer";
  if (config.emailVerify && fields.emailCode.trim() === "") return "auth.form.enterEmailCode";
  if (config.inviteForce && fields.inviteCode.trim() === "") return "auth.form.enterInvite";
  return null;
}
