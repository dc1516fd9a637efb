// The sign-in form's telephone channel on a panel that allows it: the channel switch, the
// country menu with its flag, and the telephone sign-in and registration with the area code.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AuthForm } from "../app/auth-layout/AuthForm";
import { chooseLanguage, startI18n } from "../lib/i18n";
import { KEYS } from "../lib/storage";
import { resetPage } from "./setup-helpers";

const api = vi.hoisted(() => ({
  calls: [] as unknown[][],
  config: { phone_enable: true, phone_whitelist: ["852", "jp"] } as Record<string, unknown>,
}));
vi.mock("../lib/api/panel-api", () => ({
  getRegistrationConfig: async () => api.config,
  login: async (...a: unknown[]) => (api.calls.push(["login", ...a]), { token: "t", authData: "t" }),
  loginTelephone: async (...a: unknown[]) => (api.calls.push(["loginTelephone", ...a]), { token: "t", authData: "t" }),
  register: async (...a: unknown[]) => (api.calls.push(["register", ...a]), { token: "t", authData: "t" }),
  registerTelephone: async (...a: unknown[]) => (api.calls.push(["registerTelephone", ...a]), { token: "t", authData: "t" }),
  sendEmailCode: async (...a: unknown[]) => void api.calls.push(["sendEmailCode", ...a]),
  sendSmsCode: async (...a: unknown[]) => void api.calls.push(["sendSmsCode", ...a]),
}));

afterEach(cleanup);
beforeEach(async () => {
  resetPage();
  api.calls.length = 0;
  await chooseLanguage("en-US");
});

async function mount(mode: "login" | "sign-up") {
  await act(async () => {
    render(
      <I18nextProvider i18n={startI18n()}>
        <MemoryRouter initialEntries={["/" + mode + "/"]}>
          <AuthForm mode={mode} />
        </MemoryRouter>
      </I18nextProvider>,
    );
  });
}

describe("telephone channel", () => {
  it("signs in with the number's digits and the chosen country's area code", async () => {
    await mount("login");
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Phone" })));
    expect([...screen.getByTestId("country-menu").querySelectorAll("option")].map((o) => o.value)).toEqual(["hk", "jp"]);
    expect(screen.getByTestId("country-flag").getAttribute("src")).toBe("/flag/4x3/hk.svg");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Login" })));
    expect(screen.getByRole("alert").textContent).toBe("Please enter a phone number");
    fireEvent.change(screen.getByTestId("country-menu"), { target: { value: "jp" } });
    fireEvent.change(screen.getByPlaceholderText("Phone number"), { target: { value: "090-1234 5678" } });
    fireEvent.change(screen.getByPlaceholderText("Password"), { target: { value: "pw" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Login" })));
    expect(api.calls).toEqual([["loginTelephone", "09012345678", "81", "pw"]]);
    expect(localStorage.getItem(KEYS.authEmail)).toBe("09012345678");
  });

  it("registers with the SMS code, which it asks for first", async () => {
    await mount("sign-up");
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Phone" })));
    fireEvent.change(screen.getByPlaceholderText("Phone number"), { target: { value: "5555 0000" } });
    fireEvent.change(screen.getByPlaceholderText("Password"), { target: { value: "pw" } });
    fireEvent.change(screen.getByPlaceholderText("Confirm password"), { target: { value: "pw" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign up" })));
    expect(screen.getByRole("alert").textContent).toBe("Please enter the SMS code");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send code" })));
    fireEvent.change(screen.getByPlaceholderText("SMS code"), { target: { value: " 4321 " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign up" })));
    expect(api.calls).toEqual([
      ["sendSmsCode", "55550000", "852"],
      ["registerTelephone", "55550000", "852", "pw", "4321", undefined],
    ]);
  });

  it("offers no switch when the panel does not allow telephones or no country remains", async () => {
    api.config = { phone_enable: true, phone_whitelist: ["999"] };
    await mount("login");
    expect(screen.queryByTestId("channel-switch")).toBeNull();
    api.config = { phone_enable: true, phone_whitelist: ["852", "jp"] };
  });
});
