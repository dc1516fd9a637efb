/*
 * Turns a Snapshot and one language's texts into the strings the tray shows. The phase picks the
 * status line, which the caller computes once and passes on to both the menu texts and the
 * tooltip. The initial menu and the later text updates are tied together only by their item ids,
 * so an id changed in one function must change in the other.
 */
#include "shell/tray/tray_status.h"

namespace orvalo::shell {

bool is_connected(const Snapshot& snapshot) { return snapshot.phase == "connected"; }

std::string tray_status_text(const Snapshot& snapshot, const TrayCopy& texts) {
  if (is_connected(snapshot)) {
    std::string route;
    // TUN wins when both flags are set, and the core text means neither is. With node "A", `tun`
    // set and connectivity "failed", the English result is "A · TUN · Internet access not
    // verified".
    if (snapshot.tun) route = "TUN";
    else if (snapshot.system_proxy) route = texts.route_system_proxy;
    else route = texts.route_core;
    std::string text = snapshot.selected + std::string(kTraySeparator) + route;
    // Any value but "reachable" adds the note, an empty one included.
    if (snapshot.connectivity != "reachable") {
      text += std::string(kTraySeparator) + std::string(texts.network_failed);
    }
    return text;
  }
  if (snapshot.phase == "connecting") return std::string(texts.status_connecting);
  if (snapshot.phase == "disconnecting") return std::string(texts.status_disconnecting);
  if (snapshot.phase == "failed") return std::string(texts.status_failed);
  // Also the answer for a phase string not handled above, so the line is never blank.
  return std::string(texts.status_disconnected);
}

std::string mode_info_text(const TrayCopy& texts, const std::string& mode) {
  // Rule is the starting value, so an unknown or empty mode reads as rule mode.
  std::string_view name = texts.rule;
  if (mode == "global") name = texts.global;
  else if (mode == "direct") name = texts.direct;
  return std::string(texts.mode_label) + ": " + std::string(name);
}

std::vector<TrayMenuItem> initial_tray_menu(const TrayCopy& t) {
  auto item = [](std::string id, std::string_view text, bool enabled) {
    return TrayMenuItem{std::move(id), std::string(text), enabled, false};
  };
  // Separators carry no id, which is why the text updates have no entry for them.
  const TrayMenuItem separator{"", "", false, true};
  return {
      item("connection-heading", t.connection_heading, false),
      item("info", t.status_disconnected, false),
      item("toggle", t.action_connect, true),
      separator,
      item("mode-info", mode_info_text(t, "rule"), false),
      item("rule", t.rule, true),
      item("global", t.global, true),
      item("direct", t.direct, true),
      separator,
      item("application-heading", t.application_heading, false),
      item("show", t.show, true),
      item("quit", t.quit, true),
  };
}

// Every language-dependent text is returned, not just the status, because a language change has to
// rewrite the headings and actions too.
std::vector<std::pair<std::string, std::string>> tray_menu_texts(const TrayCopy& t,
                                                                 const std::string& status_text,
                                                                 bool connected,
                                                                 const std::string& mode) {
  auto s = [](std::string_view text) { return std::string(text); };
  return {
      {"connection-heading", s(t.connection_heading)},
      {"application-heading", s(t.application_heading)},
      {"info", status_text},
      {"toggle", s(connected ? t.action_disconnect : t.action_connect)},
      {"mode-info", mode_info_text(t, mode)},
      {"show", s(t.show)},
      {"rule", s(t.rule)},
      {"global", s(t.global)},
      {"direct", s(t.direct)},
      {"quit", s(t.quit)},
  };
}

std::string tray_tooltip_text(const TrayCopy& t, const std::string& status_text,
                              std::uint64_t upload, std::uint64_t download) {
  // With English texts, "Disconnected" and zero rates this gives "Orvalo · Disconnected", "Upload:
  // 0 B/s" and "Download: 0 B/s" on three lines.
  return std::string(kTrayTooltipStart) + std::string(kTraySeparator) + status_text + "\n" +
         std::string(t.upload_label) + ": " + rate(upload) + "\n" + std::string(t.download_label) +
         ": " + rate(download);
}

}  // namespace orvalo::shell
