// Drives the real `app --browser` for load tests: commands go to its loopback
// bridge (POST /__orvalo/invoke, one HTTP connection per call, so any number
// may be in flight from any threads), events come from its event stream
// (GET /__orvalo/events) with the time each arrived, and the tray model is
// read from GET /__orvalo/tray. The browser platform is the one that runs
// the tray and its status loop without a display, so its `core-state`
// events show the loop ticking.
//
// The process is started through the session tests' Process (killed and
// reaped on destruction); `finish` asks for the orderly exit with SIGTERM.
// Threads: `command`, `core`, `events` and `tray` from any thread.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_e2e/tests/app_driver.h"

namespace orvalo::load {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TimedEvent {
  Clock::time_point at;
  std::string name;
  json payload;
};

class BrowserApp {
 public:
  BrowserApp(const std::filesystem::path& app, const std::vector<std::string>& env,
             const std::filesystem::path& cwd)
      : process_({app.string(), "--browser"}, env, cwd, true) {
    read_address();
    // Whatever the app writes later is drained so it can never block on a
    // full pipe.
    drain_ = std::thread([this] {
      char chunk[4096];
      while (::read(process_.output(), chunk, sizeof chunk) > 0) {
      }
    });
    if (port_ != 0) events_thread_ = std::thread([this] { read_events(); });
  }
  BrowserApp(const BrowserApp&) = delete;
  BrowserApp& operator=(const BrowserApp&) = delete;
  ~BrowserApp() {
    if (!finished_) finish(30s);
    stop_events_ = true;
    if (events_thread_.joinable()) events_thread_.join();
    process_.close_input();
    if (exit_status_ == std::nullopt) ::kill(process_.pid(), SIGKILL);
    process_.wait(10s);
    if (drain_.joinable()) drain_.join();
  }

  bool ready() const { return port_ != 0 && events_connected_.load(); }
  pid_t pid() const { return process_.pid(); }
  std::uint16_t port() const { return port_; }

  // One command through the bridge. The answer in the stdio drivers' shape:
  // {"ok": VALUE} or {"error": MESSAGE}; anything else the bridge sent comes
  // back as {"malformed": TEXT} (a transport failure as {"malformed": ""}
  // with "curl" set), so a test can tell a wrong answer from a refusal.
  json command(const std::string& name, const json& args, std::chrono::milliseconds limit = 60s) {
    const long id = ++next_id_;
    std::string answer;
    long status = 0;
    const CURLcode rc = http("POST", "/__orvalo/invoke", request_body(id, name, args), &answer, &status, limit);
    if (rc != CURLE_OK) return json{{"malformed", ""}, {"curl", curl_easy_strerror(rc)}};
    return bridge_answer(id, status, answer);
  }

  // A connection made now for one command sent later: a test opens many
  // one after the other, then sends on all of them at the same moment, so
  // every command is in the application at once. (Opening them all at once
  // instead would only measure the listen queue: connections beyond it wait
  // for the client's SYN retries, seconds apart.)
  class Call {
   public:
    Call(BrowserApp& app) : app_(app), id_(++app.next_id_) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(app.port_);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
      if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    // Sends the command and waits for its answer, in `command`'s shape.
    json run(const std::string& name, const json& args, std::chrono::milliseconds limit) {
      if (fd_ < 0) return json{{"malformed", ""}, {"socket", "not connected"}};
      const std::string body = request_body(id_, name, args);
      const std::string request = "POST /__orvalo/invoke HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(app_.port_) + "\r\nX-Orvalo-Token: " + app_.token_ +
                                  "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return json{{"malformed", ""}, {"socket", "send failed"}};
        sent += static_cast<std::size_t>(n);
      }
      // The server closes the connection after its answer.
      std::string response;
      const auto deadline = Clock::now() + limit;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return json{{"malformed", response}, {"socket", "no answer in time"}};
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        response.append(chunk, static_cast<std::size_t>(n));
      }
      const auto head_end = response.find("\r\n\r\n");
      if (!response.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return json{{"malformed", response}};
      const long status = std::strtol(response.c_str() + 9, nullptr, 10);
      return bridge_answer(id_, status, response.substr(head_end + 4));
    }

   private:
    BrowserApp& app_;
    long id_;
    int fd_ = -1;
  };

  json core(const std::string& op, const json& args = nullptr, std::chrono::milliseconds limit = 60s) {
    return command("core_action", json{{"op", op}, {"args", args}}, limit);
  }

  json api(const std::string& op, const json& args = nullptr, std::chrono::milliseconds limit = 60s) {
    json request{{"op", op}};
    if (!args.is_null()) request["args"] = args;
    return command("api_transport", request, limit);
  }

  // The tray model, or null when it could not be read.
  json tray() {
    std::string answer;
    long status = 0;
    if (http("GET", "/__orvalo/tray", "", &answer, &status, 10s) != CURLE_OK || status != 200) return nullptr;
    return json::parse(answer, nullptr, false);
  }

  std::vector<TimedEvent> events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<TimedEvent> out;
    for (const auto& event : events_) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }

  // Asks for the orderly exit and waits for it; the exit status, or nullopt
  // when the app was still running after `limit`.
  std::optional<int> finish(std::chrono::milliseconds limit = 30s) {
    finished_ = true;
    ::kill(process_.pid(), SIGTERM);
    exit_status_ = process_.wait(limit);
    return exit_status_;
  }

 private:
  static std::string request_body(long id, const std::string& name, const json& args) {
    return json{{"id", id}, {"command", name}, {"args", args}}.dump();
  }

  // The bridge's answer {id, status, result} checked and turned into
  // {"ok": VALUE} or {"error": MESSAGE}; {"malformed": TEXT} otherwise.
  static json bridge_answer(long id, long status, const std::string& text) {
    const json parsed = json::parse(text, nullptr, false);
    const bool well_formed = status == 200 && parsed.is_object() && parsed.value("id", json()) == id &&
                             parsed.contains("status") && parsed.contains("result") &&
                             (parsed["status"] == "ok" ||
                              (parsed["status"] == "error" && parsed["result"].is_string()));
    if (!well_formed) return json{{"malformed", text}};
    if (parsed["status"] == "ok") return json{{"ok", parsed["result"]}};
    return json{{"error", parsed["result"]}};
  }

  // The first line names the address with the run's token, at most 20 s after start.
  void read_address() {
    std::string text;
    const auto deadline = Clock::now() + 20s;
    static const std::regex kAddress(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9A-Za-z_-]+))");
    while (Clock::now() < deadline) {
      pollfd readable{process_.output(), POLLIN, 0};
      if (::poll(&readable, 1, 200) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(process_.output(), chunk, sizeof chunk);
      if (n <= 0) return;
      text.append(chunk, static_cast<std::size_t>(n));
      std::smatch match;
      if (std::regex_search(text, match, kAddress)) {
        port_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
        token_ = match[2].str();
        return;
      }
    }
  }

  static std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  CURLcode http(const char* method, const std::string& path, const std::string& body, std::string* answer,
                long* status, std::chrono::milliseconds limit) {
    CURL* curl = curl_easy_init();
    const std::string address = "http://127.0.0.1:" + std::to_string(port_) + path;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("X-Orvalo-Token: " + token_).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    if (std::string_view(method) == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return rc;
  }

  // The event stream until the test ends; reconnects are not needed, since
  // the app keeps it open for its whole run.
  void read_events() {
    CURL* curl = curl_easy_init();
    const std::string address = "http://127.0.0.1:" + std::to_string(port_) + "/__orvalo/events";
    curl_slist* headers = curl_slist_append(nullptr, ("X-Orvalo-Token: " + token_).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* user) {
      static_cast<BrowserApp*>(user)->feed(std::string_view(data, size * count));
      return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // The progress callback runs at least once a second, also while idle:
    // that is where the reader notices the end of the test.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                     +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                       return static_cast<BrowserApp*>(user)->stop_events_.load() ? 1 : 0;
                     });
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }

  void feed(std::string_view data) {
    events_connected_ = true;
    pending_.append(data);
    for (std::size_t end; (end = pending_.find("\n\n")) != std::string::npos;) {
      const std::string frame = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      if (!frame.starts_with("data: ")) continue;  // comments and keep-alives
      json message = json::parse(frame.substr(6), nullptr, false);
      if (!message.is_object() || !message.contains("event")) continue;
      std::lock_guard lock(mutex_);
      events_.push_back({Clock::now(), message["event"].get<std::string>(), message["payload"]});
    }
  }

  e2e::Process process_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::thread drain_;
  std::thread events_thread_;
  std::atomic<bool> stop_events_{false};
  std::atomic<bool> events_connected_{false};
  std::atomic<long> next_id_{0};
  std::string pending_;  // event reader thread only
  std::mutex mutex_;
  std::vector<TimedEvent> events_;
  bool finished_ = false;
  std::optional<int> exit_status_;
};

}  // namespace orvalo::load
