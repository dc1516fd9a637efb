// The desktop's system proxy, set through GNOME's `gsettings`
// (org.gnome.system.proxy) when the program is on PATH and a session bus is
// there. Before changing anything the current values are written to a
// private state file ($XDG_STATE_HOME/orvalo, else ~/.local/state/orvalo;
// 0600 in 0700), so that "stop", a closed control connection, a signal, or
// the next start after a crash can put them back.
//
// Who may put them back: the session that applied the proxy holds an
// exclusive lock (flock) on `system-proxy.lock` beside the record for as long
// as the proxy is applied. The kernel drops the lock when that process ends
// in any way, SIGKILL included, so a record whose lock can be taken belongs
// to a session that is gone and is restored; a record whose lock is held
// belongs to a live session and is left alone. This is what makes the
// restore of the next helper start, and of `--restore-system-proxy` (run by
// the application when it starts), safe beside a running session.
//
// Each gsettings call is limited to 5 s; `apply` waits at most 5 s for the
// lock. Threads: the io_context thread (the calls block briefly).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalo::helper {

class SystemProxy {
 public:
  explicit SystemProxy(std::filesystem::path state_file = default_state_file());

  static std::filesystem::path default_state_file();

  // gsettings present and a desktop session to talk to.
  static bool desktop_available();

  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;
  ~SystemProxy();

  // Points the desktop at 127.0.0.1:`port` for HTTP, HTTPS and SOCKS.
  // Returns whether it is really applied; false also when another live
  // session holds the desktop proxy.
  bool apply(std::uint16_t port);

  // Puts back the values recorded in the state file (ours from this run or
  // left by a crashed one) and removes the file. A record that belongs to
  // another live session is left alone.
  void restore();

  bool applied() const { return applied_; }

 private:
  void restore_locked();
  void release_lock();

  std::filesystem::path state_file_;
  bool applied_ = false;
  int lock_fd_ = -1;  // held while this object's proxy is applied
};

// Runs `gsettings` with `arguments` (no shell), collecting standard output.
bool run_gsettings(const std::vector<std::string>& arguments, std::string* output);

}  // namespace orvalo::helper
