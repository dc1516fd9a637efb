// Where the privileged TUN service of one user lives on this machine.
//
// The label "com.orvalo.apps.tun.{uid}" names everything: the root-owned
// folder of the installed binary under /usr/local/libexec, the systemd
// system unit in /etc/systemd/system, the service socket and, when the
// service is started without systemd, its process-id file in /run. Every
// path hangs below a root (normally "/"); ORVALO_SERVICE_ROOT moves the whole
// layout into a test's temporary folder. The client computes the same names
// on its own side.
//
// Plain values; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvalo::helper::tun {

struct ServiceLayout {
  std::filesystem::path root = "/";
  uid_t uid = 0;

  // Root from ORVALO_SERVICE_ROOT when set, else "/".
  static ServiceLayout for_user(uid_t uid);

  std::string label() const;                  // com.orvalo.apps.tun.{uid}
  std::filesystem::path directory() const;    // root/usr/local/libexec/{label}
  std::filesystem::path binary() const;       // directory/orvalo-core-helper
  std::filesystem::path unit() const;         // root/etc/systemd/system/{label}.service
  std::filesystem::path socket() const;       // root/run/{label}.sock
  std::filesystem::path pid_file() const;     // root/run/{label}.pid
  std::string unit_name() const { return label() + ".service"; }

  // systemd manages the service only for the real system layout on a
  // machine whose init is systemd; otherwise the installer starts it itself.
  bool use_systemd() const;
};

// Parses a decimal user id ("0" to "4294967294"); nullopt for anything else.
std::optional<uid_t> parse_uid(const std::string& text);

}  // namespace orvalo::helper::tun
