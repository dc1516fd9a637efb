/*
 * Derives the service's names and paths from a root and a uid on each call, so installer, daemon
 * and uninstaller agree only while both values match.
 */
#include "tun/service_layout.h"

#include <sys/stat.h>

#include <cstdlib>

namespace orvalo::helper::tun {

ServiceLayout ServiceLayout::for_user(uid_t uid) {
  ServiceLayout layout;
  layout.uid = uid;
  // An empty variable counts as unset, so the root stays "/".
  if (const char* root = std::getenv("ORVALO_SERVICE_ROOT"); root != nullptr && *root != '\0') {
    layout.root = root;
  }
  return layout;
}

std::string ServiceLayout::label() const { return "com.orvalo.apps.tun." + std::to_string(uid); }
std::filesystem::path ServiceLayout::directory() const { return root / "usr/local/libexec" / label(); }
std::filesystem::path ServiceLayout::binary() const { return directory() / "orvalo-core-helper"; }
std::filesystem::path ServiceLayout::unit() const {
  return root / "etc/systemd/system" / (label() + ".service");
}
std::filesystem::path ServiceLayout::socket() const { return root / "run" / (label() + ".sock"); }
std::filesystem::path ServiceLayout::pid_file() const { return root / "run" / (label() + ".pid"); }

bool ServiceLayout::use_systemd() const {
  struct stat info {};
  // A moved root gives false even where systemd runs, so the installer then starts the service
  // directly.
  return root == "/" && ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<uid_t> parse_uid(const std::string& text) {
  // strtoull would accept a sign or leading blanks, hence the digit check; ten digits cannot
  // overflow 64 bits.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // 4294967295 is (uid_t)-1, which chown reads as "leave unchanged".
  if (value > 0xfffffffeULL) return std::nullopt;
  return static_cast<uid_t>(value);
}

}  // namespace orvalo::helper::tun
