// The `gtk` platform: the main window with the web interface in a WebKitGTK
// web view, and the tray as an Ayatana AppIndicator.
//
// The application is a GtkApplication with the identifier com.orvalo.apps, so
// a second launch finds the running copy over the session bus, asks it to
// show its window and ends (`forwarded_to_running_instance`). Pages come
// from the embedded web interface through the `orvalo:` URI scheme (or from
// the development server in a development build); the page bridge is a
// script message handler plus a per-run token that only our top-level page
// receives, so frames of other origins cannot drive it.
//
// Threads: only the GUI thread (the one that created the platform and runs
// `run`) touches GTK and WebKit. `emit`, `run_on_main`, `exit`, command
// replies and the tray's methods hand their work to it with g_idle_add.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/platform/platform.h"

namespace orvalo::shell {

struct GtkOptions {
  std::filesystem::path data_dir;
  std::filesystem::path resource_dir;
  // SIGINT and SIGTERM become exit requests.
  bool handle_signals = true;
};

class GtkPlatform final : public Platform {
 public:
  // Opens the display, registers the application on the session bus and
  // builds the (still hidden) window. Fails when there is no display.
  static std::expected<std::unique_ptr<GtkPlatform>, std::string> create(GtkOptions options);
  ~GtkPlatform() override;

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
  bool forwarded_to_running_instance() const override;
  int run(PlatformHooks hooks) override;
  void exit(int code) override;

  struct State;

 private:
  explicit GtkPlatform(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvalo::shell
