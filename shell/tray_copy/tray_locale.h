// The tray's current language, shared by the status loop and the
// `set_tray_locale` command, and its stored copy `ui-locale.txt`.
//
// `TrayLocale` is one language code behind a mutex; it always holds a
// supported code. The command replaces it under the lock and writes the file
// after releasing it, so the status loop never waits on disk work. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace orvalo::shell {

inline constexpr std::string_view kLocaleFileName = "ui-locale.txt";

class TrayLocale {
 public:
  explicit TrayLocale(std::string code);

  // The current code, or the message "Tray state unavailable" when an earlier
  // holder of the lock failed half-way (the lock is then poisoned for good).
  std::expected<std::string, std::string> get() const;
  std::expected<void, std::string> set(std::string code);

  // Marks the lock poisoned, as a failed holder would; for tests and for the
  // rare failure while the lock is held.
  void poison();

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::string code_;
};

// The stored choice in `data_dir`: the file's whole content when it is a
// supported code, "en-US" otherwise (missing, unreadable, a trailing newline).
std::string load_tray_locale(const std::filesystem::path& data_dir);

// Resolves the application data directory, or fails with a reason.
using DataDirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// The `set_tray_locale` command: checks the code, switches the tray, then
// stores the code as the whole content of `ui-locale.txt`. Fails with
// "Unsupported locale", "Tray state unavailable", "App data unavailable" or
// "Cannot save language".
std::expected<void, std::string> set_tray_locale(TrayLocale& tray_locale, std::string_view locale,
                                                 const DataDirResolver& data_dir);

}  // namespace orvalo::shell
