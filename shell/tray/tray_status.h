// What the tray says about the session: the status line, the menu texts and
// the tooltip, computed from a Snapshot and the tray texts of one language.
// Pure functions: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/snapshot.h"
#include "shell/platform/platform.h"
#include "shell/tray_copy/tray_copy.h"

namespace orvalo::shell {

// " · ": a space, U+00B7 MIDDLE DOT, a space.
inline constexpr std::string_view kTraySeparator = " \u00B7 ";
inline constexpr std::string_view kTrayTooltipStart = "Orvalo";

bool is_connected(const Snapshot& snapshot);

// While connected: node, route word and (when the internet was not reached)
// the failure note, joined by " · "; otherwise the phase's status entry.
std::string tray_status_text(const Snapshot& snapshot, const TrayCopy& texts);

// "Mode: Rules" and its translations, by the session's mode string.
std::string mode_info_text(const TrayCopy& texts, const std::string& mode);

// The menu in its order, with the texts of its first showing.
std::vector<TrayMenuItem> initial_tray_menu(const TrayCopy& texts);

// The texts of all ten items (id, text) for a status tick.
std::vector<std::pair<std::string, std::string>> tray_menu_texts(const TrayCopy& texts,
                                                                 const std::string& status_text,
                                                                 bool connected,
                                                                 const std::string& mode);

// "Orvalo · <status>\n<Upload>: <rate>\n<Download>: <rate>".
std::string tray_tooltip_text(const TrayCopy& texts, const std::string& status_text,
                              std::uint64_t upload, std::uint64_t download);

}  // namespace orvalo::shell
