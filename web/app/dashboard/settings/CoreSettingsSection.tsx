// "TUN / Diagnostics": the core's network settings, read with `settings` and saved with
// `save-settings`. The page checks only the MTU and timeout ranges; everything else is checked
// natively and its message mapped to user copy.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { coreAction, CoreActionError } from "../../../lib/core/core-action";
import { useCoreStore } from "../../../lib/core/core-store";
import { toUserMessage } from "../../../lib/errors/error-mapper";
import {
  buildRecord,
  DELAY_CHOICES,
  DNS_LISTS,
  DNS_MODES,
  fieldsOf,
  LOG_LEVELS,
  rangesOk,
  STACKS,
  textsOf,
  type DnsTexts,
  type FormFields,
  type Rec,
} from "./core-settings-form";
import { BUTTON, FIELD, PRIMARY_BUTTON, Row, Section, Switch } from "./ui";

const LIST_LABELS: Record<(typeof DNS_LISTS)[number], string> = {
  nameserver: "nameserver",
  bootstrap: "bootstrap",
  proxy_nameserver: "proxyNameserver",
  direct_nameserver: "directNameserver",
};

function messageOf(error: unknown): string {
  if (error instanceof CoreActionError) return error.message;
  return toUserMessage(error, undefined, "operationFailed");
}

// Every refusal of the native settings check reads as the invalid-settings copy. The general
// error mapper knows only some of those messages (not, for example, "DNS nameserver: unsupported
// server URL"), so a save names them here by their common beginnings.
const VALIDATION = /^(DNS |MTU must|Delay timeout|Invalid (TUN|log level|DNS))/;

function saveMessageOf(error: unknown, invalidCopy: string): string {
  if (error instanceof CoreActionError && VALIDATION.test(error.raw)) return invalidCopy;
  return messageOf(error);
}

export function CoreSettingsSection({ native }: { native: boolean }) {
  const { t } = useTranslation();
  const phase = useCoreStore((s) => s.snapshot.phase);
  const storeBusy = useCoreStore((s) => s.busy);
  const [loaded, setLoaded] = useState<Rec | null>(null);
  const [fields, setFields] = useState<FormFields | null>(null);
  const [texts, setTexts] = useState<DnsTexts | null>(null);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const generation = useRef(0);

  const apply = (record: Rec) => {
    setLoaded(record);
    setFields(fieldsOf(record));
    setTexts(textsOf(record));
  };

  const load = async () => {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    try {
      const record = await coreAction<Rec>("settings");
      if (mine === generation.current) apply(record);
    } catch (e) {
      if (mine === generation.current) setError(messageOf(e));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  };

  useEffect(() => {
    if (native) void load();
    // Loaded once on entry.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [native]);

  if (!native) {
    return (
      <Section title={t("account.settings.core.title")} hint={t("account.settings.core.hint")}>
        <p className="text-sm text-slate-500">{t("account.settings.desktopOnly")}</p>
      </Section>
    );
  }

  const sessionBusy = phase === "connected" || phase === "connecting" || phase === "disconnecting";
  const disabled = saving || storeBusy || sessionBusy || !fields;

  const edit = (change: Partial<FormFields>) => {
    setNotice(null);
    setFields((f) => (f ? { ...f, ...change } : f));
  };

  const save = async () => {
    if (!fields || !texts || !loaded || saving) return;
    setNotice(null);
    setError(null);
    if (!rangesOk(fields)) {
      setError(t("account.settings.core.rangeCheck"));
      return;
    }
    setSaving(true);
    try {
      const record = buildRecord(loaded, fields, texts);
      const saved = await coreAction<Rec>("save-settings", { value: JSON.stringify(record) });
      apply(saved);
      setNotice(t("account.settings.core.saved"));
    } catch (e) {
      setError(saveMessageOf(e, t("errors.settingsInvalid")));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Section title={t("account.settings.core.title")} hint={t("account.settings.core.hint")} testId="core-settings">
      {loading && !fields ? <p className="text-sm text-slate-500">{t("account.settings.loading")}</p> : null}
      {error ? (
        <div role="alert" data-testid="core-settings-error" className="flex flex-wrap items-center gap-3 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-950 dark:text-red-300">
          <span>{error}</span>
          {!loaded ? (
            <button type="button" className={BUTTON} onClick={() => void load()}>
              {t("account.settings.reload")}
            </button>
          ) : null}
        </div>
      ) : null}
      {fields && texts ? (
        <fieldset disabled={disabled} className="flex flex-col gap-4" data-testid="core-settings-form">
          <Row label={t("account.settings.core.stack")}>
            <select className={FIELD} data-testid="settings-stack" value={fields.stack} onChange={(e) => edit({ stack: e.target.value })}>
              {STACKS.map((s) => (
                <option key={s} value={s}>{s}</option>
              ))}
            </select>
          </Row>
          <Row label={t("account.settings.core.mtu")}>
            <input
              type="number"
              min={1280}
              max={9000}
              step={1}
              data-testid="settings-mtu"
              className={FIELD + " w-28"}
              value={fields.mtu}
              onChange={(e) => edit({ mtu: e.target.value })}
            />
          </Row>
          <Row label={t("account.settings.core.ipv6")}>
            <Switch label={t("account.settings.core.ipv6")} checked={fields.ipv6} disabled={disabled} onChange={(ipv6) => edit({ ipv6 })} />
          </Row>
          <Row label={t("account.settings.core.logLevel")}>
            <select className={FIELD} value={fields.log_level} onChange={(e) => edit({ log_level: e.target.value })}>
              {LOG_LEVELS.map((l) => (
                <option key={l} value={l}>{l}</option>
              ))}
            </select>
          </Row>
          <Row label={t("account.settings.core.delayTimeout")}>
            <select className={FIELD} data-testid="settings-delay" value={fields.delay_timeout} onChange={(e) => edit({ delay_timeout: e.target.value })}>
              {(DELAY_CHOICES as readonly number[]).includes(Number(fields.delay_timeout)) ? null : (
                <option value={fields.delay_timeout}>{t("account.settings.core.milliseconds", { value: fields.delay_timeout })}</option>
              )}
              {DELAY_CHOICES.map((d) => (
                <option key={d} value={String(d)}>{t("account.settings.core.milliseconds", { value: d })}</option>
              ))}
            </select>
          </Row>
          <h3 className="pt-2 text-sm font-semibold">{t("account.settings.core.dns")}</h3>
          <Row label={t("account.settings.core.customDns")} hint={t("account.settings.core.customHint")}>
            <Switch
              testId="settings-custom-dns"
              label={t("account.settings.core.customDns")}
              checked={fields.custom}
              disabled={disabled}
              onChange={(custom) => edit({ custom })}
            />
          </Row>
          {fields.custom ? (
            <>
              <p className="text-xs text-slate-500 dark:text-slate-400">{t("account.settings.core.customExplain")}</p>
              <Row label={t("account.settings.core.dnsMode")}>
                <select className={FIELD} value={fields.mode} onChange={(e) => edit({ mode: e.target.value })}>
                  {DNS_MODES.map(([value, label]) => (
                    <option key={value} value={value}>{label}</option>
                  ))}
                </select>
              </Row>
              {DNS_LISTS.map((name) => (
                <label key={name} className="flex flex-col gap-1 text-sm">
                  <span className="font-medium">{t("account.settings.core." + LIST_LABELS[name])}</span>
                  <textarea
                    data-testid={"settings-dns-" + name}
                    rows={3}
                    className={FIELD + " font-mono"}
                    value={texts[name]}
                    onChange={(e) => {
                      setNotice(null);
                      setTexts({ ...texts, [name]: e.target.value });
                    }}
                  />
                </label>
              ))}
            </>
          ) : null}
          <p className="text-xs text-slate-500 dark:text-slate-400">{t("account.settings.core.managed")}</p>
          <div className="flex flex-wrap items-center gap-3">
            <button type="button" data-testid="settings-save" className={PRIMARY_BUTTON} disabled={disabled} onClick={() => void save()}>
              {saving ? t("account.settings.core.saving") : t("account.settings.core.save")}
            </button>
            {notice ? (
              <span data-testid="settings-saved" className="text-sm text-emerald-700 dark:text-emerald-400">{notice}</span>
            ) : null}
          </div>
        </fieldset>
      ) : null}
    </Section>
  );
}
