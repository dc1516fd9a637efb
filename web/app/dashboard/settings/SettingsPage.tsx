// The settings screen: appearance, launch at login, the built-in API proxy, the connection and
// TUN service, the core's network settings, and About. Each block loads on entry and shows its
// own failure; none blocks another.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { currentPlatform, invoke, isNative } from "../../../lib/bridge";
import { toUserMessage } from "../../../lib/errors/error-mapper";
import { chooseLanguage, LANGUAGES, type Language } from "../../../lib/i18n";
import { TABLES } from "../../../lib/i18n/tables";
import { usePreferences } from "../../../lib/preferences";
import { useThemeMode, type ThemeMode } from "../../frame/ThemeProvider";
import { ApiProxyBlock } from "./ApiProxyBlock";
import { ConnectionSection } from "./ConnectionSection";
import { CoreSettingsSection } from "./CoreSettingsSection";
import { BUTTON, FIELD, Row, Section, Switch } from "./ui";

export const APP_VERSION = "2.1.2";
// The core we ship is our own helper executable, released with the application.
export const CORE_NAME = "orvalo-core-helper";

function AppearanceSection() {
  const { t, i18n } = useTranslation();
  const layout = usePreferences((s) => s.layout);
  const { mode, setMode } = useThemeMode();
  useEffect(() => {
    usePreferences.getState().reload();
  }, []);
  return (
    <Section title={t("account.settings.appearance.title")} testId="appearance-settings">
      <Row label={t("account.settings.appearance.layout")} hint={t("account.settings.appearance.layoutHint")}>
        <select
          className={FIELD}
          data-testid="settings-layout"
          value={layout}
          onChange={(e) => usePreferences.getState().update({ layout: e.target.value === "advanced" ? "advanced" : "simple" })}
        >
          <option value="simple">{t("account.settings.appearance.simple")}</option>
          <option value="advanced">{t("account.settings.appearance.advanced")}</option>
        </select>
      </Row>
      <Row label={t("account.settings.appearance.theme")}>
        <select className={FIELD} data-testid="settings-theme" value={mode} onChange={(e) => setMode(e.target.value as ThemeMode)}>
          {(["system", "light", "dark"] as const).map((m) => (
            <option key={m} value={m}>{t("account.settings.appearance." + m)}</option>
          ))}
        </select>
      </Row>
      <Row label={t("account.settings.appearance.language")}>
        <select className={FIELD} data-testid="settings-language" value={i18n.language} onChange={(e) => void chooseLanguage(e.target.value as Language)}>
          {LANGUAGES.map((code) => (
            <option key={code} value={code}>{TABLES["en-US"].common.languages[code]}</option>
          ))}
        </select>
      </Row>
    </Section>
  );
}

function StartupSection() {
  const { t } = useTranslation();
  const [enabled, setEnabled] = useState(false);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const call = async (value: boolean | null) => {
    setBusy(true);
    setError(null);
    try {
      setEnabled((await invoke<unknown>("login_startup", { enabled: value })) === true);
    } catch (e) {
      setError(toUserMessage(e, undefined, "operationFailed"));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void call(null);
  }, []);

  return (
    <Section title={t("account.settings.startup.title")} testId="startup-settings">
      <Row label={t("account.settings.startup.launch")} hint={t("account.settings.startup.hint")}>
        <Switch
          testId="settings-launch"
          label={t("account.settings.startup.launch")}
          checked={enabled}
          disabled={busy || error !== null}
          onChange={(next) => void call(next)}
        />
      </Row>
      {error ? (
        <div role="alert" className="flex flex-wrap items-center gap-3 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-950 dark:text-red-300">
          <span>{error}</span>
          <button type="button" className={BUTTON} onClick={() => void call(null)}>
            {t("account.settings.reload")}
          </button>
        </div>
      ) : null}
    </Section>
  );
}

function AboutSection() {
  const { t } = useTranslation();
  const platform = currentPlatform() === "macos" ? "macOS" : currentPlatform() === "windows" ? "Windows" : "Linux";
  return (
    <Section title={t("account.settings.about.title")} testId="about-settings">
      <Row label={t("account.settings.about.appVersion")}>
        <span className="text-sm" data-testid="about-version">v{APP_VERSION}</span>
      </Row>
      <Row label={t("account.settings.about.core")}>
        <span className="text-sm" data-testid="about-core">
          {t("account.settings.about.coreValue", { name: CORE_NAME, version: APP_VERSION, licence: t("account.settings.about.licence") })}
        </span>
      </Row>
      <Row label={t("account.settings.about.window")} hint={t("account.settings.about.windowHint")}>
        <span className="text-sm">{platform}</span>
      </Row>
    </Section>
  );
}

export function SettingsPage() {
  const { t } = useTranslation();
  const native = isNative();
  return (
    <section className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-4 md:p-8" data-testid="settings-page">
      <header>
        <h1 className="text-2xl font-bold">{t("dashboard.screens.settings")}</h1>
        <p className="text-sm text-slate-500 dark:text-slate-400">{t("account.settings.subtitle")}</p>
      </header>
      <AppearanceSection />
      {native ? <StartupSection /> : null}
      {native ? <ApiProxyBlock /> : null}
      <ConnectionSection native={native} />
      <CoreSettingsSection native={native} />
      <AboutSection />
    </section>
  );
}
