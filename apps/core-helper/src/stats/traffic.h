// Live figures of one session: byte totals, per-second rates and their
// peaks, the connections being carried (for "connections" and
// "close-connection"), and how many connections opened in the last minute.
// Owned by the session. Thread-safe: connections open, count and finish on
// the data-plane worker threads while the control thread reads the figures
// and closes connections. The byte counters are atomics; the list is behind
// a mutex held only for short, non-blocking work. A closer never runs a
// connection's streams itself: it hands the close to the connection's own
// executor.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvalo::helper {

// Fixed when the connection opens, apart from the two byte counters.
struct ConnectionRecord {
  std::string id;
  std::string host;
  std::string destination;
  std::uint16_t port = 0;
  std::string network = "tcp";
  std::string process;
  std::string kind;  // the inbound protocol: "HTTP", "HTTP Connect", "Socks5"
  std::vector<std::string> chains;
  std::string rule;
  std::string rule_payload;
  std::atomic<std::uint64_t> upload{0};
  std::atomic<std::uint64_t> download{0};
  std::string source;
  std::string start;  // ISO 8601, UTC, milliseconds
};

// Above this many, "connections" lists the newest ones and says truncated.
inline constexpr std::size_t kConnectionListCap = 2000;

class Traffic {
 public:
  Traffic();

  // Gives the record its id and start time and lists it.
  std::shared_ptr<ConnectionRecord> open(std::shared_ptr<ConnectionRecord> record);
  // How "close-connection" reaches the connection (see the header note).
  void set_closer(const std::string& id, std::function<void()> closer);
  void finish(const std::string& id);

  void add_upload(ConnectionRecord& record, std::size_t bytes) {
    record.upload.fetch_add(bytes, std::memory_order_relaxed);
    upload_total_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void add_download(ConnectionRecord& record, std::size_t bytes) {
    record.download.fetch_add(bytes, std::memory_order_relaxed);
    download_total_.fetch_add(bytes, std::memory_order_relaxed);
  }

  // Called once a second: turns the totals' growth into rates.
  void tick();

  // Closes one connection by id, or all of them with "all"; returns how
  // many were closed.
  std::size_t close(const std::string& id);

  nlohmann::json connections(std::size_t cap = kConnectionListCap) const;

  std::uint64_t up_rate() const { return up_rate_; }
  std::uint64_t down_rate() const { return down_rate_; }
  std::uint64_t peak_up() const { return peak_up_; }
  std::uint64_t peak_down() const { return peak_down_; }
  std::uint64_t upload_total() const { return upload_total_.load(); }
  std::uint64_t download_total() const { return download_total_.load(); }
  std::size_t active() const;
  std::size_t recent_requests();

 private:
  struct Live {
    std::shared_ptr<ConnectionRecord> record;
    std::function<void()> closer;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Live> live_;
  std::deque<std::chrono::steady_clock::time_point> opened_;
  std::atomic<std::uint64_t> upload_total_{0};
  std::atomic<std::uint64_t> download_total_{0};
  std::uint64_t last_upload_ = 0;
  std::uint64_t last_download_ = 0;
  std::uint64_t up_rate_ = 0;
  std::uint64_t down_rate_ = 0;
  std::uint64_t peak_up_ = 0;
  std::uint64_t peak_down_ = 0;
  std::chrono::steady_clock::time_point last_tick_;
};

std::string iso_now();
std::string random_uuid();

}  // namespace orvalo::helper
