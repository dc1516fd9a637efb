// The desktop's system proxy, set through GNOME's `gsettings`
// (org.gnome.system.proxy) when the program is on PATH and a session bus is
// there. Before changing anything the current values are written to a
// private state file ($XDG_STATE_HOME/orvalo, else ~/.local/state/orvalo;
// 0600 in 0700), so that "stop", a closed control connection, a signal, or
// the next start after a crash can put them back. Each gsettings call is
// limited to 5 s. Threads: the io_context thread (the calls block briefly).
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

  // Points the desktop at 127.0.0.1:`port` for HTTP, HTTPS and SOCKS.
  // Returns whether it is really applied.
  bool apply(std::uint16_t port);

  // Puts back the values recorded in the state file (ours from this run or
  // left by a crashed one) and removes the file.
  void restore();

  bool applied() const { return applied_; }

 private:
  std::filesystem::path state_file_;
  bool applied_ = false;
};

// Runs `gsettings` with `arguments` (no shell), collecting standard output.
bool run_gsettings(const std::vector<std::string>& arguments, std::string* output);

}  // namespace orvalo::helper
