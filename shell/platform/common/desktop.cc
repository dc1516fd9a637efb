/*
 * Finds per-user directories and the running executable, hands addresses to the desktop, and makes
 * and compares per-run secrets. Both directory functions go through xdg_dir, which prefers an
 * environment variable and falls back to HOME. Failures come back as message strings in
 * std::expected, not as exceptions for the caller to catch. Nothing here creates a directory or
 * keeps state between calls.
 */
#include "shell/platform/common/desktop.h"

#include <gio/gio.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace orvalo::shell {
namespace {

// With XDG_CONFIG_HOME set to "conf" and HOME to "/home/u" the result is "/home/u/.config",
// because a value that does not start with a slash counts as unset.
std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable,
                                                          const char* home_relative) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::unexpected(std::string("no home directory"));
  return std::filesystem::path(home) / home_relative;
}

}  // namespace

std::expected<std::filesystem::path, std::string> application_data_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / kApplicationId;
}

std::expected<std::filesystem::path, std::string> user_config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

std::expected<void, std::string> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  gchar* opener = g_find_program_in_path("xdg-open");
  if (opener) {
    // The address is one argv element and no shell is involved, so characters such as "&" or
    // spaces in it are not interpreted.
    gchar* argv[] = {opener, const_cast<gchar*>(url.c_str()), nullptr};
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib spawns through an intermediate
    // child, so the handler never lingers as a zombie of ours.
    const gboolean started =
        g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &error);
    g_free(opener);
    if (started) return {};
  } else if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return {};
  }
  std::string reason = error ? error->message : "no handler";
  if (error) g_error_free(error);
  return std::unexpected(reason);
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // GLib's generator reads the kernel's random source.
    for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High four bits first: the byte 0xa7 becomes "a7", and 16 bytes become 32 digits.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so unequal lengths must be turned away
  // first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvalo::shell
