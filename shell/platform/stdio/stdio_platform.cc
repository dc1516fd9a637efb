#include "shell/platform/stdio/stdio_platform.h"

#include <csignal>
#include <pthread.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include "shell/platform/common/bridge_protocol.h"
#include "shell/platform/common/desktop.h"

namespace orvalo::shell {

StdioPlatform::StdioPlatform(std::istream& in, std::ostream& out, std::filesystem::path data_dir,
                             std::filesystem::path resource_dir)
    : in_(in), out_(out), data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)) {}

StdioPlatform::~StdioPlatform() = default;

std::expected<std::unique_ptr<StdioPlatform>, std::string> StdioPlatform::create_default() {
  auto data = application_data_dir();
  if (!data) return std::unexpected(data.error());
  auto executable = executable_path();
  if (!executable) return std::unexpected(executable.error());
  auto platform = std::make_unique<StdioPlatform>(std::cin, std::cout, *data, executable->parent_path());
  // SIGINT and SIGTERM are taken by a waiting thread (sigwait) only if no
  // thread can receive them otherwise: block them for this thread and every
  // thread started after it.
  sigset_t exit_signals;
  sigemptyset(&exit_signals);
  sigaddset(&exit_signals, SIGINT);
  sigaddset(&exit_signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr) == 0) platform->handle_signals_ = true;
  std::signal(SIGPIPE, SIG_IGN);
  return platform;
}

void StdioPlatform::write_line(const nlohmann::ordered_json& message) {
  // Text that is not valid UTF-8 is replaced rather than ending the process.
  const std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::lock_guard lock(out_mutex_);
  out_ << text << '\n';
  out_.flush();
}

void StdioPlatform::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  write_line(event_message(event, payload));
}

std::expected<void, std::string> StdioPlatform::open_url(const std::string& url) {
  emit("open-url", url);
  return {};
}

void StdioPlatform::Inbox::post(std::function<void()> job) {
  std::lock_guard lock(mutex);
  jobs.push_back(std::move(job));
  wake.notify_one();
}

void StdioPlatform::run_on_main(std::function<void()> job) { inbox_->post(std::move(job)); }

void StdioPlatform::exit(int code) {
  std::lock_guard lock(inbox_->mutex);
  if (inbox_->exiting) return;
  inbox_->exiting = true;
  inbox_->exit_code = code;
  inbox_->wake.notify_one();
}

namespace {

nlohmann::ordered_json request_id(const nlohmann::ordered_json& request) {
  if (request.is_object() && request.contains("id")) return request["id"];
  return nullptr;
}

}  // namespace

void StdioPlatform::pump() {
  while (!waiting_.empty()) {
    const auto request = nlohmann::ordered_json::parse(waiting_.front(), nullptr, false);
    if (request_id(request).is_null() && pending_ > 0) return;
    std::string line = std::move(waiting_.front());
    waiting_.pop_front();
    handle_line(line);
  }
  maybe_request_exit();
}

void StdioPlatform::handle_line(const std::string& line) {
  nlohmann::ordered_json request = nlohmann::ordered_json::parse(line, nullptr, false);
  const nlohmann::ordered_json id = request_id(request);
  auto answer = [this, id](const CommandResult& result) {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    if (!id.is_null()) message["id"] = id;
    if (result) {
      message["ok"] = *result;
    } else {
      message["error"] = result.error();
    }
    write_line(message);
  };
  if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
      !request["command"].is_string()) {
    answer(std::unexpected(std::string(kMalformedRequest)));
    return;
  }
  const std::string name = request["command"].get<std::string>();
  nlohmann::ordered_json args = request.contains("args") ? request["args"] : nlohmann::ordered_json(nullptr);
  ++pending_;
  if (!hooks_.on_command) {
    answer(std::unexpected("Unknown command: " + name));
    --pending_;
    return;
  }
  hooks_.on_command(name, std::move(args), [this, answer](CommandResult result) {
    answer(result);
    // Counting happens on the main thread, so the exit check sees a
    // consistent number.
    run_on_main([this] { answer_finished(); });
  });
}

void StdioPlatform::answer_finished() {
  --pending_;
  pump();
}

void StdioPlatform::maybe_request_exit() {
  if (!input_ended_ || pending_ != 0 || !waiting_.empty() || exit_requested_) return;
  exit_requested_ = true;
  if (hooks_.on_exit_requested) {
    hooks_.on_exit_requested();
  } else {
    exit(0);
  }
}

int StdioPlatform::run(PlatformHooks hooks) {
  hooks_ = std::move(hooks);
  // The reader only hands lines to the main thread; it ends at end of input.
  // It is detached when the application exits while input is still open,
  // since a blocked read of standard input cannot be interrupted portably.
  // Jobs it posts run only inside this loop, never after `run` returned.
  auto reader_done = std::make_shared<std::atomic<bool>>(false);
  std::thread reader([this, inbox = inbox_, reader_done, &in = in_] {
    std::string line;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank lines are ignored
      inbox->post([this, line] {
        waiting_.push_back(line);
        pump();
      });
    }
    inbox->post([this] {
      input_ended_ = true;
      maybe_request_exit();
    });
    reader_done->store(true);
  });

  if (handle_signals_) {
    // Detached: sigwait cannot be interrupted; the process ends with it.
    std::thread([this, inbox = inbox_] {
      sigset_t exit_signals;
      sigemptyset(&exit_signals);
      sigaddset(&exit_signals, SIGINT);
      sigaddset(&exit_signals, SIGTERM);
      int received = 0;
      while (sigwait(&exit_signals, &received) == 0) {
        inbox->post([this] {
          if (exit_requested_) return;
          exit_requested_ = true;
          if (hooks_.on_exit_requested) {
            hooks_.on_exit_requested();
          } else {
            exit(0);
          }
        });
      }
    }).detach();
  }

  int code = 0;
  std::deque<std::function<void()>> dropped;  // destroyed after the lock is released
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(inbox_->mutex);
      inbox_->wake.wait(lock, [this] { return inbox_->exiting || !inbox_->jobs.empty(); });
      if (inbox_->exiting) {
        // Jobs still queued belong to a platform that is going away.
        code = inbox_->exit_code;
        dropped.swap(inbox_->jobs);
        break;
      }
      job = std::move(inbox_->jobs.front());
      inbox_->jobs.pop_front();
    }
    job();
  }
  if (reader_done->load()) {
    reader.join();
  } else {
    reader.detach();
  }
  return code;
}

}  // namespace orvalo::shell
