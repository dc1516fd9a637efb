import { describe, expect, it } from "vitest";
import { checkRegistration, emailName, readRegistrationConfig } from "../app/auth-layout/registration";

describe("registration form rules", () => {
  it("reads the configuration and gives suffixes a leading at sign", () => {
    expect(readRegistrationConfig({ is_email_verify: 1, is_invite_force: "1", email_whitelist_suffix: ["gmail.com", "@qq.com", " ", 3] })).toEqual({
      emailVerify: true,
      inviteForce: true,
      suffixes: ["@gmail.com", "@qq.com"],
      phoneEnable: false,
      phoneWhitelist: [],
    });
    expect(readRegistrationConfig({})).toEqual({ emailVerify: false, inviteForce: false, suffixes: [], phoneEnable: false, phoneWhitelist: [] });
  });

  it("cuts an at sign typed into the name field", () => {
    expect(emailName("alice@example")).toBe("alice");
    expect(emailName("alice")).toBe("alice");
  });

  const strict = { emailVerify: true, inviteForce: true, suffixes: [] };
  it.each([
    [{ password: "a", confirm: "b", emailCode: "", inviteCode: "" }, "auth.form.passwordsDiffer"],
    [{ password: "a", confirm: "a", emailCode: " ", inviteCode: "" }, "auth.form.enterEmailCode"],
    [{ password: "a", confirm: "a", emailCode: "1", inviteCode: "" }, "auth.form.enterInvite"],
    [{ password: "a", confirm: "a", emailCode: "1", inviteCode: "x" }, null],
  ])("checks in order (%#)", (fields, expected) => {
    expect(checkRegistration(strict, fields)).toBe(expected);
  });

  it("asks for nothing the panel does not require", () => {
    expect(checkRegistration({ emailVerify: false, inviteForce: false, suffixes: [] }, { password: "a", confirm: "a", emailCode: "", inviteCode: "" })).toBeNull();
  });
});
