// The application frame's effects: the connection preferences are read once, the tray follows
// the interface language, and inside the shell the core store is fed by `core-state`, driven by
// `core-toggle`, primed by one `status`, and cleared or refreshed when the sign-in changes.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { invoke, isNative, listen } from "../../lib/bridge";
import { currentAuthData } from "../../lib/auth";
import { coreAction } from "../../lib/core/core-action";
import { useCoreStore } from "../../lib/core/core-store";
import { parseSnapshot } from "../../lib/core/snapshot";
import { EVENTS } from "../../lib/events";
import { usePreferences } from "../../lib/preferences";

export function AppEffects() {
  const { i18n } = useTranslation();

  useEffect(() => {
    usePreferences.getState().reload();
  }, []);

  useEffect(() => {
    if (!isNative()) return;
    invoke("set_tray_locale", { locale: i18n.language }).catch(() => {
      // The tray keeps its previous language; nothing to tell the user.
    });
  }, [i18n.language]);

  useEffect(() => {
    if (!isNative()) return;
    let live = true;
    const unsubscribers: (() => void)[] = [];
    const store = useCoreStore.getState;

    void listen("core-state", (payload) => store().receive(payload)).then((off) =>
      live ? unsubscribers.push(off) : off(),
    );
    void listen("core-toggle", () => void store().toggle()).then((off) => (live ? unsubscribers.push(off) : off()));

    coreAction("status")
      .then((answer) => {
        if (!live) return;
        store().receive(answer);
        if (parseSnapshot(answer).profile === null && currentAuthData() !== null) void store().refresh();
      })
      .catch(() => {
        // The first status is advisory; the next `core-state` brings the real one.
      });

    const clearIfSignedOut = () => {
      if (currentAuthData() === null) void store().clear().catch(() => {});
    };
    const onChanged = () => {
      void store()
        .clear()
        .catch(() => {})
        .then(() => store().refresh());
    };
    window.addEventListener("storage", clearIfSignedOut);
    window.addEventListener(EVENTS.authCleared, clearIfSignedOut);
    window.addEventListener(EVENTS.authChanged, onChanged);
    return () => {
      live = false;
      unsubscribers.forEach((off) => off());
      window.removeEventListener("storage", clearIfSignedOut);
      window.removeEventListener(EVENTS.authCleared, clearIfSignedOut);
      window.removeEventListener(EVENTS.authChanged, onChanged);
    };
  }, []);

  return null;
}
