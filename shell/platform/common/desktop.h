// Desktop facilities every Linux platform shares: the per-user directories of
// the XDG base-directory convention, the running executable's location, the
// default URL handler, and per-run secrets. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvalo::shell {

inline constexpr std::string_view kApplicationId = "com.orvalo.apps";
inline constexpr std::string_view kProductName = "Tesmo网络加速";
inline constexpr std::string_view kProductVersion = "2.1.2";

// $XDG_DATA_HOME/com.orvalo.apps, or ~/.local/share/com.orvalo.apps. A relative
// XDG_DATA_HOME is ignored, as the convention asks.
std::expected<std::filesystem::path, std::string> application_data_dir();

// $XDG_CONFIG_HOME, or ~/.config.
std::expected<std::filesystem::path, std::string> user_config_dir();

// The running executable, symbolic links resolved.
std::expected<std::filesystem::path, std::string> executable_path();

// Hands `url` to the desktop's default handler (xdg-open, or GIO's default
// application when xdg-open is missing) and returns without waiting for it;
// the handler process is reaped by GLib. Fails when it cannot be started.
std::expected<void, std::string> open_with_default_handler(const std::string& url);

// 32 random lower-case hexadecimal digits from OpenSSL's generator.
std::string random_token();

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace orvalo::shell
