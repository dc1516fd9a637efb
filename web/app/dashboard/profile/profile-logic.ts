// Profile rules apart from the look: the e-mail mask, the time left on the plan, and the password
// form's checks (made before any request).

export function maskEmail(email: string): string {
  const at = email.lastIndexOf("@");
  if (at <= 0 || at === email.length - 1) return "···";
  const local = email.slice(0, at);
  const domain = email.slice(at + 1);
  return (local.length > 1 ? local[0] : "") + "···@" + domain;
}

export type TimeLeft = { kind: "expired" } | { kind: "days"; days: number; hours: number } | { kind: "hours"; hours: number; minutes: number };

// Minutes left = ceil((expiry − now) / 60 000), not below 0.
export function timeLeft(expiryMs: number, nowMs: number): TimeLeft {
  const minutes = Math.max(0, Math.ceil((expiryMs - nowMs) / 60_000));
  if (minutes === 0) return { kind: "expired" };
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  if (days > 0) return { kind: "days", days, hours };
  return { kind: "hours", hours, minutes: minutes % 60 };
}

export type PasswordProblem = "fillAll" | "tooShort" | "mismatch" | null;

export function checkPasswordForm(fields: { first: string; password: string; confirm: string }): PasswordProblem {
  if (fields.first === "" || fields.password === "" || fields.confirm === "") return "fillAll";
  if (fields.password.length < 6) return "tooShort";
  if (fields.password !== fields.confirm) return "mismatch";
  return null;
}
