// The desktop platform the shell runs on.
//
// One interface for everything the shell needs from the operating system and
// the desktop: the main window and its web view, the command and event bridge
// to the page, the tray, opening the user's browser, launch at login, the
// per-user data and resource directories, main-thread jobs and exit. The
// implementations live beside this file, one folder each (`stdio` for the
// headless line protocol, `gtk` for the real window and tray, `browser` for a
// loopback server that serves the pages and bridge to any browser).
//
// Threads: `emit`, `run_on_main` and a command's `Reply` may be called from any
// thread; everything else is called on the main thread, the one that runs
// `run`, unless an implementation says otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalo::shell {

// A command's answer: its JSON result, or the message string it fails with.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
// Delivers a command's answer to the page; callable once, from any thread.
using Reply = std::function<void(CommandResult)>;

// One entry of the tray menu. A separator has no id and no text; an item
// that is not enabled is a label that cannot be chosen.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

// What the tray icon shows: while connected the glyph with the upload and
// download rate lines, otherwise the glyph, an EN SPACE and the status text.
struct TrayIconState {
  std::uint64_t upload = 0;
  std::uint64_t download = 0;
  bool connected = false;
  std::string status_text;

  bool operator==(const TrayIconState&) const = default;
};

// The tray as the platform built it: menu, tooltip and icon. Every method may
// be called from any thread; the platform applies the change on its main
// thread. Failures are not reported: a tray that cannot show a text keeps
// its previous one.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_item_text(const std::string& id, const std::string& text) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  // Returns once the main thread has applied the icon, or at once when the
  // job could not be handed over. Never call it on the main thread.
  virtual void update_icon(const TrayIconState& state) = 0;
};

// What the platform reports to the application. Each hook is called on the
// main thread.
struct PlatformHooks {
  // The page invoked the named command with its JSON arguments.
  std::function<void(std::string name, nlohmann::ordered_json args, Reply reply)> on_command;
  // A quit request that did not come from `exit` (application menu, session
  // end). The application decides; the platform does not exit on its own.
  std::function<void()> on_exit_requested;
  // The user opened the application again while it runs.
  std::function<void()> on_reopen;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The per-user application data directory (XDG data home joined with the
  // application identifier on Linux) and the directory holding `resources/`.
  virtual std::filesystem::path data_dir() const = 0;
  virtual std::filesystem::path resource_dir() const = 0;

  // Broadcasts an event to the page. Any thread.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Main window. `show_window` makes it visible and focuses it; both do
  // nothing when there is no window.
  virtual bool has_window() const = 0;
  virtual void show_window() = 0;
  virtual void hide_window() = 0;

  // Builds the tray icon with `items` in order and the starting tooltip.
  // `on_menu` is called on the main thread with the chosen item's id and must
  // not block. The tray lives as long as the platform. Main thread; call it
  // at most once. Platforms without a tray return an inert one.
  virtual std::expected<Tray*, std::string> create_tray(const std::vector<TrayMenuItem>& items,
                                                        const std::string& tooltip,
                                                        std::function<void(std::string id)> on_menu);

  // Opens an address in the user's default browser.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

  // Queues `job` to run on the main thread. Any thread.
  virtual void run_on_main(std::function<void()> job) = 0;

  // True when this process found the application already running and handed
  // its launch over to it (the running copy shows its window); the caller
  // then ends without setting anything up.
  virtual bool forwarded_to_running_instance() const { return false; }

  // Runs the event loop until `exit`; returns the exit code.
  virtual int run(PlatformHooks hooks) = 0;
  // Ends the event loop with `code`. Any thread.
  virtual void exit(int code) = 0;
};

// A tray that shows nothing, for platforms without one.
class NullTray final : public Tray {
 public:
  void set_item_text(const std::string&, const std::string&) override {}
  void set_tooltip(const std::string&) override {}
  void update_icon(const TrayIconState&) override {}
};

inline std::expected<Tray*, std::string> Platform::create_tray(const std::vector<TrayMenuItem>&,
                                                               const std::string&,
                                                               std::function<void(std::string)>) {
  static NullTray tray;
  return &tray;
}

}  // namespace orvalo::shell
