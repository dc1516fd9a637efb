#include "stats/traffic.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace orvalo::helper {

std::string iso_now() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string random_uuid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    std::fill(std::begin(bytes), std::end(bytes), 0);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

Traffic::Traffic() : last_tick_(std::chrono::steady_clock::now()) {}

std::shared_ptr<ConnectionRecord> Traffic::open(ConnectionRecord record) {
  if (record.id.empty()) {
    record.id = random_uuid();
  }
  if (record.start.empty()) {
    record.start = iso_now();
  }
  auto shared = std::make_shared<ConnectionRecord>(std::move(record));
  live_[shared->id] = shared;
  opened_.push_back(std::chrono::steady_clock::now());
  if (opened_.size() > 100000) {
    opened_.pop_front();
  }
  return shared;
}

void Traffic::finish(const std::string& id) { live_.erase(id); }

void Traffic::tick() {
  auto now = std::chrono::steady_clock::now();
  double seconds = std::chrono::duration<double>(now - last_tick_).count();
  if (seconds <= 0) {
    return;
  }
  up_rate_ = static_cast<std::uint64_t>(static_cast<double>(upload_total_ - last_upload_) / seconds);
  down_rate_ =
      static_cast<std::uint64_t>(static_cast<double>(download_total_ - last_download_) / seconds);
  peak_up_ = std::max(peak_up_, up_rate_);
  peak_down_ = std::max(peak_down_, down_rate_);
  last_upload_ = upload_total_;
  last_download_ = download_total_;
  last_tick_ = now;
}

std::size_t Traffic::close(const std::string& id) {
  std::vector<std::shared_ptr<ConnectionRecord>> targets;
  if (id == "all") {
    for (const auto& [key, record] : live_) {
      targets.push_back(record);
    }
  } else if (auto found = live_.find(id); found != live_.end()) {
    targets.push_back(found->second);
  }
  for (const auto& record : targets) {
    if (record->close) {
      record->close();
    }
  }
  return targets.size();
}

nlohmann::json Traffic::connections(std::size_t cap) const {
  std::vector<const ConnectionRecord*> records;
  records.reserve(live_.size());
  for (const auto& [key, record] : live_) {
    records.push_back(record.get());
  }
  std::sort(records.begin(), records.end(),
            [](const ConnectionRecord* a, const ConnectionRecord* b) { return a->start > b->start; });
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < records.size() && i < cap; ++i) {
    const auto& r = *records[i];
    items.push_back({{"id", r.id},
                     {"host", r.host},
                     {"destination", r.destination},
                     {"port", r.port},
                     {"network", r.network},
                     {"process", r.process},
                     {"kind", r.kind},
                     {"chains", r.chains},
                     {"rule", r.rule},
                     {"rule_payload", r.rule_payload},
                     {"upload", r.upload},
                     {"download", r.download},
                     {"source", r.source},
                     {"start", r.start}});
  }
  return {{"items", std::move(items)}, {"total", records.size()}, {"truncated", records.size() > cap}};
}

std::size_t Traffic::recent_requests() {
  auto cutoff = std::chrono::steady_clock::now() - std::chrono::seconds(60);
  while (!opened_.empty() && opened_.front() < cutoff) {
    opened_.pop_front();
  }
  return opened_.size();
}

}  // namespace orvalo::helper
