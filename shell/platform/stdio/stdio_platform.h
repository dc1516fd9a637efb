// The `stdio` platform: the client without a window, driven by JSON lines.
//
// Each line read is one command, {"command": NAME, "args": VALUE} (args may
// be left out). Lines are taken in order, and a command without an "id"
// starts only once every earlier command has answered, so a plain script
// sees its answers in order. A command with an "id" starts as soon as the
// lines before it have started, and its answer carries the same "id", so a
// script can run commands side by side (cancel a latency test while it runs)
// and pair the answers. Each answer is one line, {"ok": VALUE}
// or {"error": MESSAGE}; each event one line, {"event": NAME, "payload":
// VALUE}; opening a URL writes the event "open-url" with the address, since
// there is no browser to hand it to. When the input ends and every command
// read so far has answered, the platform reports an exit request, and the
// application does its orderly stop. There is no window and no tray.
//
// On standard streams (`create_default`), SIGINT and SIGTERM are exit
// requests like the end of input (an orderly stop, not a sudden death), and
// SIGPIPE is ignored so a reader that went away cannot kill the process
// before the session is stopped.
//
// Threads: `run`'s thread is the main thread and runs the queued jobs and the
// hooks; one reader thread reads the input, one more waits for signals. `emit`, `run_on_main`, `exit`
// and replies may be called from any thread; output lines never interleave.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>

#include "shell/platform/platform.h"

namespace orvalo::shell {

class StdioPlatform final : public Platform {
 public:
  StdioPlatform(std::istream& in, std::ostream& out, std::filesystem::path data_dir,
                std::filesystem::path resource_dir);
  ~StdioPlatform() override;

  // On standard input and output, with the XDG data directory and the
  // executable's folder as resource directory, handling signals. Call it
  // before any other thread starts, so every thread inherits the blocked
  // signal mask.
  static std::expected<std::unique_ptr<StdioPlatform>, std::string> create_default();

  std::filesystem::path data_dir() const override { return data_dir_; }
  std::filesystem::path resource_dir() const override { return resource_dir_; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool has_window() const override { return false; }
  void show_window() override {}
  void hide_window() override {}
  std::expected<void, std::string> open_url(const std::string& url) override;
  void run_on_main(std::function<void()> job) override;
  int run(PlatformHooks hooks) override;
  void exit(int code) override;

 private:
  void write_line(const nlohmann::ordered_json& message);
  void handle_line(const std::string& line);
  void pump();
  void answer_finished();
  void maybe_request_exit();

  bool handle_signals_ = false;
  std::istream& in_;
  std::ostream& out_;
  std::filesystem::path data_dir_;
  std::filesystem::path resource_dir_;

  std::mutex out_mutex_;

  // The main thread's queue, shared with the input reader so a reader left
  // behind at exit never touches a destroyed platform.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool exiting = false;
    int exit_code = 0;
    void post(std::function<void()> job);
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();

  // Main-thread state.
  PlatformHooks hooks_;
  std::deque<std::string> waiting_;  // lines read but not started
  std::size_t pending_ = 0;  // commands started but not answered
  bool input_ended_ = false;
  bool exit_requested_ = false;
};

}  // namespace orvalo::shell
