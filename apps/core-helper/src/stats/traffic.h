// Live figures of one session: byte totals, per-second rates and their
// peaks, the connections being carried (for "connections" and
// "close-connection"), and how many connections opened in the last minute.
// Owned by the session; used on the io_context thread only. A connection's
// record lives while its relay runs; the relay updates the counters.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvalo::helper {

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
  std::uint64_t upload = 0;
  std::uint64_t download = 0;
  std::string source;
  std::string start;  // ISO 8601, UTC, milliseconds
  std::function<void()> close;
};

// Above this many, "connections" lists the newest ones and says truncated.
inline constexpr std::size_t kConnectionListCap = 2000;

class Traffic {
 public:
  Traffic();

  std::shared_ptr<ConnectionRecord> open(ConnectionRecord record);
  void finish(const std::string& id);

  void add_upload(ConnectionRecord& record, std::size_t bytes) {
    record.upload += bytes;
    upload_total_ += bytes;
  }
  void add_download(ConnectionRecord& record, std::size_t bytes) {
    record.download += bytes;
    download_total_ += bytes;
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
  std::uint64_t upload_total() const { return upload_total_; }
  std::uint64_t download_total() const { return download_total_; }
  std::size_t active() const { return live_.size(); }
  std::size_t recent_requests();

 private:
  std::map<std::string, std::shared_ptr<ConnectionRecord>> live_;
  std::deque<std::chrono::steady_clock::time_point> opened_;
  std::uint64_t upload_total_ = 0;
  std::uint64_t download_total_ = 0;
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
