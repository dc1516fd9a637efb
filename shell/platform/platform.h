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

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::shell {

// A command's answer: its JSON result, or the message string it fails with.
using CommandResult = std::expected<nlohmann::json, std::string>;
// Delivers a command's answer to the page; callable once, from any thread.
using Reply = std::function<void(CommandResult)>;

// What the platform reports to the application. Each hook is called on the
// main thread.
struct PlatformHooks {
  // The page invoked the named command with its JSON arguments.
  std::function<void(std::string name, nlohmann::json args, Reply reply)> on_command;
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
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Main window. `show_window` makes it visible and focuses it; both do
  // nothing when there is no window.
  virtual bool has_window() const = 0;
  virtual void show_window() = 0;
  virtual void hide_window() = 0;

  // Opens an address in the user's default browser.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

  // Queues `job` to run on the main thread. Any thread.
  virtual void run_on_main(std::function<void()> job) = 0;

  // Runs the event loop until `exit`; returns the exit code.
  virtual int run(PlatformHooks hooks) = 0;
  // Ends the event loop with `code`. Any thread.
  virtual void exit(int code) = 0;
};

}  // namespace orvalo::shell
