// The `browser` platform: the embedded pages and the page bridge served to any
// browser on a loopback HTTP port, for headless use and end-to-end tests.
//
// The server listens on 127.0.0.1 only, on the chosen port or a free one, and
// admits requests by the rules of request_guard.h (per-run token, Host and
// Origin checks, loopback peers). Endpoints under /__orvalo:
//   GET  /bridge.js   the page-side bridge (also injected into every page)
//   POST /invoke      one command: {id, command, args} → {id, status, result}
//   GET  /events      the event stream (Server-Sent Events, one JSON per event)
//   GET  /tray        the tray model: menu items, tooltip, icon state, window
//   POST /tray/menu   {id}: chooses a tray menu item, as a click would
// Everything else is answered from the embedded pages.
//
// Threads: the server runs on the GLib main loop of `run`'s thread, which is
// this platform's main thread; `emit`, `run_on_main`, `exit`, replies and the
// tray's methods may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/platform/platform.h"

namespace orvalo::shell {

struct BrowserOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  std::filesystem::path data_dir;
  std::filesystem::path resource_dir;
  std::string token;  // empty draws a fresh random one
  bool window_visible = true;
  // SIGINT and SIGTERM become exit requests; tests that run several
  // platforms in one process turn this off.
  bool handle_signals = true;
};

class BrowserPlatform final : public Platform {
 public:
  // Binds the port at once, so the address is known before `run`.
  static std::expected<std::unique_ptr<BrowserPlatform>, std::string> create(BrowserOptions options);
  ~BrowserPlatform() override;

  std::uint16_t port() const;
  // http://127.0.0.1:PORT/?token=TOKEN — the address to open.
  std::string start_url() const;
  const std::string& token() const;

  std::filesystem::path data_dir() const override;
  std::filesystem::path resource_dir() const override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool has_window() const override;
  void show_window() override;
  void hide_window() override;
  std::expected<Tray*, std::string> create_tray(const std::vector<TrayMenuItem>& items,
                                                const std::string& tooltip,
                                                std::function<void(std::string id)> on_menu) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  void run_on_main(std::function<void()> job) override;
  int run(PlatformHooks hooks) override;
  void exit(int code) override;

  struct State;

 private:
  explicit BrowserPlatform(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvalo::shell
