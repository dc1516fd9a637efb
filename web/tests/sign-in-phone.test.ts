// The telephone channel's rules: the country whitelist, what the telephone field keeps and
// sends, the SMS code requirement, and when the page moves on after a success.
import { describe, expect, it } from "vitest";
import { allowedCountries, areaCode, COUNTRIES, flagPath, telephoneInput, telephoneToSend } from "../app/auth-layout/countries";
import { checkRegistration, readRegistrationConfig } from "../app/auth-layout/registration";
import { moveOnDelay } from "../app/auth-layout/visual-signal";

describe("telephone countries", () => {
  it("lists 26 countries, China first, with flags and area codes without the plus", () => {
    expect(COUNTRIES).toHaveLength(26);
    expect(COUNTRIES[0]).toEqual({ iso: "cn", name: "中国", dial: "+86" });
    expect(areaCode(COUNTRIES[0]!)).toBe("86");
    expect(flagPath("hk")).toBe("/flag/4x3/hk.svg");
  });

  it.each([
    [[], 26],
    [["86"], ["cn"]],
    [["+852", "JP"], ["hk", "jp"]],
    [["1"], ["us", "ca"]],
    [[44, " +7 "], ["gb", "ru"]],
    [["999", "zz"], []],
  ])("whitelist %j keeps %j", (whitelist, kept) => {
    const rows = allowedCountries(whitelist);
    if (typeof kept === "number") expect(rows).toHaveLength(kept);
    else expect(rows.map((c) => c.iso)).toEqual(kept);
  });

  it("keeps digits, spaces and dashes while typing and sends only digits", () => {
    expect(telephoneInput("+1 (555) 010-99x")).toBe("1 555 010-99");
    expect(telephoneToSend("138 0013-8000")).toBe("13800138000");
  });
});

describe("telephone registration", () => {
  it("reads the panel's telephone settings", () => {
    const config = readRegistrationConfig({ phone_enable: true, phone_whitelist: ["86"] });
    expect([config.phoneEnable, config.phoneWhitelist]).toEqual([true, ["86"]]);
    expect(readRegistrationConfig({ phone_enable: "true" }).phoneEnable).toBe(false);
  });

  it("asks for the SMS code on the phone channel, whatever the e-mail rule", () => {
    const fields = { password: "a", confirm: "a", emailCode: "", inviteCode: "", channel: "phone" as const, smsCode: " " };
    expect(checkRegistration({ emailVerify: false, inviteForce: false }, fields)).toBe("auth.form.enterSmsCode");
    expect(checkRegistration({ emailVerify: true, inviteForce: false }, { ...fields, smsCode: "123" })).toBeNull();
  });
});

describe("moving on after success", () => {
  it("waits for the image visual's animation plus 1 s, at most 2 s; 1 s for other visuals; not at all without one", () => {
    expect(moveOnDelay(true, true)).toBeLessThanOrEqual(2000);
    expect(moveOnDelay(true, true)).toBeGreaterThan(1000);
    expect(moveOnDelay(true, false)).toBe(1000);
    expect(moveOnDelay(false, true)).toBe(0);
  });
});
