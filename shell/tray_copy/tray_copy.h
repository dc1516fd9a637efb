// The tray's texts in the six interface languages, and the rate formatter.
//
// Pure functions over constant tables: any thread may call them. The tables
// follow the web interface's language codes exactly; a code the tray does not
// know selects English, so a newer interface language never blanks the menu.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalo::shell {

inline constexpr std::string_view kDefaultLocale = "en-US";

// The 19 texts of the tray menu, tooltip and icon for one language.
struct TrayCopy {
  std::string_view connection_heading;
  std::string_view application_heading;
  std::string_view status_disconnected;
  std::string_view status_connecting;
  std::string_view status_disconnecting;
  std::string_view status_failed;
  std::string_view action_connect;
  std::string_view action_disconnect;
  std::string_view show;
  std::string_view rule;
  std::string_view global;
  std::string_view direct;
  std::string_view quit;
  std::string_view mode_label;
  std::string_view upload_label;
  std::string_view download_label;
  std::string_view route_system_proxy;
  std::string_view route_core;
  std::string_view network_failed;
};

// True exactly for "en-US", "zh-CN", "zh-TW", "ja", "ko", "ru" (byte for byte).
bool supported_locale(std::string_view code);

// The texts for `code`; English for any code without a table of its own.
const TrayCopy& copy(std::string_view code);

// A byte rate as the tray shows it: "1023 B/s", "1.5 KB/s", "118 MB/s".
// Units are powers of 1024 up to "EB/s"; one decimal below 10, none above.
std::string rate(std::uint64_t bytes_per_second);

}  // namespace orvalo::shell
