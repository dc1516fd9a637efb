// Launch at login, and the `login_startup` command on top of it.
//
// On Linux desktops the login item is the XDG autostart entry
// `$XDG_CONFIG_HOME/autostart/com.orvalo.apps.desktop`, whose command runs the
// executable with the single argument `--autostart`. Turning it off keeps the
// file and marks it `Hidden=true`, which every autostart implementation honours
// and which also overrides a system-wide entry of the same name. The
// application keeps no copy of the state: every read looks at the file.
//
// Only an installed copy of the application registers itself; a copy run
// from a build tree (a folder holding CMakeCache.txt, or one of its parents)
// would leave an entry pointing into that tree. Any thread; every call does
// short local file work only.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalo::shell {

inline constexpr std::string_view kAutostartArgument = "--autostart";

// The operating system's login-item mechanism. Errors are the mechanism's own
// reason texts.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual std::expected<bool, std::string> is_enabled() const = 0;
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;
};

class XdgAutostartItem final : public LoginItem {
 public:
  XdgAutostartItem(std::filesystem::path config_dir, std::filesystem::path executable);

  std::filesystem::path entry_path() const;
  std::expected<bool, std::string> is_enabled() const override;
  std::expected<void, std::string> set_enabled(bool enabled) override;

 private:
  std::filesystem::path config_dir_;
  std::filesystem::path executable_;
};

// The Exec line's value for `executable --autostart`, quoted and escaped by
// the desktop-entry rules; fails for paths no entry can carry (line breaks).
std::expected<std::string, std::string> autostart_exec_value(const std::filesystem::path& executable);

// True unless `executable` lies inside a build tree.
bool is_installed_copy(const std::filesystem::path& executable);

// The `login_startup` command: with `enabled` set, changes the login item;
// then answers the state read back. Fails with "Cannot locate application",
// "Launch at login requires an installed copy of the application",
// "Cannot update login item: " + reason or "Cannot read login item: " + reason.
std::expected<bool, std::string> login_startup(
    std::optional<bool> enabled,
    const std::expected<std::filesystem::path, std::string>& executable, LoginItem& item);

}  // namespace orvalo::shell
