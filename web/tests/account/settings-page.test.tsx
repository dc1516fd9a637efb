import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import { SettingsPage } from "../../app/dashboard/settings/SettingsPage";
import { useCoreStore } from "../../lib/core/core-store";
import { INITIAL_SNAPSHOT } from "../../lib/core/snapshot";
import { chooseLanguage } from "../../lib/i18n";
import { installBridge, resetPage, type FakeBridge } from "../setup-helpers";

const SETTINGS = {
  stack: "mixed",
  mtu: 1500,
  ipv6: true,
  allow_lan: false,
  log_level: "warning",
  delay_timeout: 5000,
  dns: { custom: false, mode: "fake-ip", nameserver: ["https://1.1.1.1/dns-query"], bootstrap: ["223.5.5.5"], proxy_nameserver: [], direct_nameserver: [] },
};
const TRANSPORT = { revision: 3, cached: false, enabled: false, configured: true, active: false, available: true, bypassed: false };

let bridge: FakeBridge;
let handler: (command: string, args: any) => unknown;

afterEach(cleanup);

beforeEach(async () => {
  resetPage();
  vi.restoreAllMocks();
  useCoreStore.setState({ snapshot: INITIAL_SNAPSHOT });
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as any;
  handler = (command, args) => {
    if (command === "login_startup") return args.enabled ?? false;
    if (command === "api_transport") return TRANSPORT;
    if (command === "core_action" && args.op === "settings") return SETTINGS;
    if (command === "core_action" && args.op === "service-status") return { installed: false, running: false, compatible: false, version: "" };
    if (command === "core_action" && args.op === "status") return INITIAL_SNAPSHOT;
    if (command === "core_action" && args.op === "mode") return { ...INITIAL_SNAPSHOT, mode: args.args.mode };
    throw new Error("unexpected " + command + " " + JSON.stringify(args));
  };
  bridge = installBridge((c, a) => handler(c, a));
  await chooseLanguage("en-US");
});

const saves = () => bridge.calls.filter((c) => c.command === "core_action" && (c.args as any).op === "save-settings");

async function openForm() {
  render(<SettingsPage />);
  await screen.findByTestId("settings-mtu");
}

describe("settings screen", () => {
  it("stops an MTU of 1279 in the page and sends nothing", async () => {
    await openForm();
    fireEvent.change(screen.getByTestId("settings-mtu"), { target: { value: "1279" } });
    fireEvent.click(screen.getByTestId("settings-save"));
    expect(await screen.findByText("Check the MTU and delay timeout ranges.")).toBeTruthy();
    expect(saves()).toEqual([]);
  });

  it("shows a native DNS refusal as the settings copy, and a good save as saved", async () => {
    let refuse = true;
    const base = handler;
    handler = (command, args) => {
      if (command === "core_action" && args.op === "save-settings") {
        if (refuse) throw "DNS nameserver: unsupported server URL";
        return JSON.parse(args.args.value);
      }
      return base(command, args);
    };
    await openForm();
    fireEvent.click(screen.getByTestId("settings-custom-dns"));
    fireEvent.change(screen.getByTestId("settings-dns-nameserver"), { target: { value: " ftp://1.1.1.1 \n\n" } });
    fireEvent.click(screen.getByTestId("settings-save"));
    expect(await screen.findByText("Invalid network settings. Check DNS addresses, MTU and timeouts.")).toBeTruthy();
    const sent = JSON.parse((saves()[0]!.args as any).args.value);
    expect(sent.dns.nameserver).toEqual(["ftp://1.1.1.1"]);
    expect(sent.dns.custom).toBe(true);

    refuse = false;
    fireEvent.change(screen.getByTestId("settings-dns-nameserver"), { target: { value: "9.9.9.9" } });
    fireEvent.click(screen.getByTestId("settings-save"));
    expect(await screen.findByTestId("settings-saved")).toBeTruthy();
  });

  it("disables the form while connected", async () => {
    await openForm();
    act(() => useCoreStore.setState({ snapshot: { ...INITIAL_SNAPSHOT, phase: "connected" } }));
    expect((screen.getByTestId("core-settings-form") as HTMLFieldSetElement).disabled).toBe(true);
  });

  it("shows a cancelled administrator prompt as information and reads the status again", async () => {
    const info = vi.spyOn(toast, "info");
    const error = vi.spyOn(toast, "error");
    const base = handler;
    handler = (command, args) => {
      if (command === "core_action" && args.op === "install-service") throw "macOS administrator authorization was cancelled";
      return base(command, args);
    };
    await openForm();
    await waitFor(() => expect(screen.getByTestId("service-status").textContent).toBe("Not installed"));
    const before = bridge.calls.filter((c) => (c.args as any)?.op === "service-status").length;
    fireEvent.click(screen.getByTestId("service-install"));
    await waitFor(() => expect(info).toHaveBeenCalledWith("macOS administrator authorization was cancelled", { id: "tun-service-operation" }));
    expect(error).not.toHaveBeenCalled();
    await waitFor(() => expect(bridge.calls.filter((c) => (c.args as any)?.op === "service-status").length).toBe(before + 1));
    expect(bridge.calls.some((c) => (c.args as any)?.op === "status")).toBe(true);
  });

  it("shows the real version and our own core", async () => {
    await openForm();
    expect(screen.getByTestId("about-version").textContent).toBe("v2.1.2");
    expect(screen.getByTestId("about-core").textContent).toContain("orvalo-core-helper v2.1.2");
    expect(screen.getByTestId("about-core").textContent).not.toMatch(/mihomo/i);
  });

  it("reads launch at login on entry and sends the new value on toggle", async () => {
    await openForm();
    await waitFor(() => expect((screen.getByTestId("settings-launch") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByTestId("settings-launch"));
    await waitFor(() => expect(screen.getByTestId("settings-launch").getAttribute("aria-checked")).toBe("true"));
    const calls = bridge.calls.filter((c) => c.command === "login_startup").map((c) => c.args);
    expect(calls).toEqual([{ enabled: null }, { enabled: true }]);
  });

  it("says why launch at login is unavailable in a copy that is not installed, in the current language", async () => {
    const base = handler;
    handler = (command, args) => {
      if (command === "login_startup") throw "Launch at login requires an installed copy of the application";
      return base(command, args);
    };
    await chooseLanguage("zh-CN");
    await openForm();
    const alert = await screen.findByText("登录时启动仅适用于已安装的应用。请先安装应用，再开启此项。");
    expect(alert.closest("[role=alert]")?.textContent).toContain("重新加载设置");
    expect((screen.getByTestId("settings-launch") as HTMLButtonElement).disabled).toBe(true);
  });

  it("switches the proxy mode and the TUN preference through the core store", async () => {
    await openForm();
    fireEvent.click(screen.getByTestId("settings-mode-global"));
    await waitFor(() => expect(screen.getByTestId("settings-mode-global").getAttribute("aria-checked")).toBe("true"));
    expect(bridge.calls.some((c) => (c.args as any)?.op === "mode" && (c.args as any).args.mode === "global")).toBe(true);
    fireEvent.click(screen.getByTestId("settings-tun"));
    await waitFor(() => expect(screen.getByTestId("settings-tun").getAttribute("aria-checked")).toBe("true"));
    expect(JSON.parse(localStorage.getItem("orvalo-connection-preferences") ?? "{}").tunEnabled).toBe(true);
  });
});
