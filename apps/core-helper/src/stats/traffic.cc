/*
 * Keeps the list of live connections and turns the byte totals into rates. A record is listed by
 * `open`, given a way to end it by `set_closer` and removed by `finish`; `close` only runs the
 * closers and leaves the removal to `finish`. The mutex guards the list and the opening times,
 * while the totals are atomics. Rates and peaks are plain fields that `tick` writes without the
 * lock, so `tick` and their readers belong on one thread.
 */
#include "stats/traffic.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace orvalo::helper {

std::string iso_now() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::system_clock::to_time_t(now);
  // The part within the second: 1700000000123 % 1000 gives 123. The zero-padded fields keep the
  // text at a fixed width, which the sort in `connections` relies on.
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
  // Sets the version 4 and variant bits of a random UUID: 0xff becomes 0x4f in byte 6 and 0xbf in
  // byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 dashes and the closing NUL.
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

Traffic::Traffic() : last_tick_(std::chrono::steady_clock::now()) {}

std::shared_ptr<ConnectionRecord> Traffic::open(std::shared_ptr<ConnectionRecord> record) {
  if (record->id.empty()) {
    record->id = random_uuid();
  }
  if (record->start.empty()) {
    record->start = iso_now();
  }
  std::lock_guard lock(mutex_);
  live_[record->id] = Live{record, nullptr};
  opened_.push_back(std::chrono::steady_clock::now());
  // Old times are otherwise dropped only by `recent_requests`, so this bounds the memory when
  // nobody asks. The count can therefore not exceed 100000.
  if (opened_.size() > 100000) {
    opened_.pop_front();
  }
  return record;
}

void Traffic::set_closer(const std::string& id, std::function<void()> closer) {
  std::lock_guard lock(mutex_);
  // A connection that has already finished is not listed again by a late closer.
  if (auto found = live_.find(id); found != live_.end()) {
    found->second.closer = std::move(closer);
  }
}

void Traffic::finish(const std::string& id) {
  // Destroying the closer may run destructors of whatever it captured; one that called back into
  // this class under the non-recursive mutex would deadlock.
  std::function<void()> closer;
  {
    std::lock_guard lock(mutex_);
    if (auto found = live_.find(id); found != live_.end()) {
      closer = std::move(found->second.closer);
      live_.erase(found);
    }
  }
  // `closer` is destroyed here, outside the lock.
}

std::size_t Traffic::active() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void Traffic::tick() {
  auto now = std::chrono::steady_clock::now();
  double seconds = std::chrono::duration<double>(now - last_tick_).count();
  // Avoids a division by zero. The baselines stay as they are, so the bytes count in the next
  // tick.
  if (seconds <= 0) {
    return;
  }
  std::uint64_t upload = upload_total_.load();
  std::uint64_t download = download_total_.load();
  // Divides by the time really elapsed, so a late tick does not inflate the rate: 3000 bytes over
  // 1.5 s give 2000 per second.
  up_rate_ = static_cast<std::uint64_t>(static_cast<double>(upload - last_upload_) / seconds);
  down_rate_ = static_cast<std::uint64_t>(static_cast<double>(download - last_download_) / seconds);
  peak_up_ = std::max(peak_up_, up_rate_);
  peak_down_ = std::max(peak_down_, down_rate_);
  last_upload_ = upload;
  last_download_ = download;
  last_tick_ = now;
}

std::size_t Traffic::close(const std::string& id) {
  // Closers are copied under the lock and run after it, since one that leads to `finish` needs the
  // same mutex.
  std::vector<std::function<void()>> closers;
  std::size_t found_count = 0;
  {
    std::lock_guard lock(mutex_);
    if (id == "all") {
      for (const auto& [key, live] : live_) {
        ++found_count;
        // Calling an empty std::function throws, so a connection without a closer is skipped.
        if (live.closer) closers.push_back(live.closer);
      }
    } else if (auto found = live_.find(id); found != live_.end()) {
      ++found_count;
      if (found->second.closer) closers.push_back(found->second.closer);
    }
  }
  for (const auto& closer : closers) {
    closer();
  }
  return found_count;
}

nlohmann::json Traffic::connections(std::size_t cap) const {
  // The shared pointers keep the records alive after unlocking, so sorting and building the JSON
  // do not hold up the workers.
  std::vector<std::shared_ptr<ConnectionRecord>> records;
  {
    std::lock_guard lock(mutex_);
    records.reserve(live_.size());
    for (const auto& [key, live] : live_) {
      records.push_back(live.record);
    }
  }
  // Newest first: fixed-width UTC text compares in time order.
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a->start > b->start; });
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
                     {"upload", r.upload.load()},
                     {"download", r.download.load()},
                     {"source", r.source},
                     {"start", r.start}});
  }
  // `total` ignores the cap: 2500 live connections with a cap of 2000 give 2000 items, total 2500
  // and truncated true.
  return {{"items", std::move(items)}, {"total", records.size()}, {"truncated", records.size() > cap}};
}

std::size_t Traffic::recent_requests() {
  std::lock_guard lock(mutex_);
  auto cutoff = std::chrono::steady_clock::now() - std::chrono::seconds(60);
  // Times are taken under the lock in `open`, so the deque is in order and the scan can stop at
  // the first recent one.
  while (!opened_.empty() && opened_.front() < cutoff) {
    opened_.pop_front();
  }
  return opened_.size();
}

}  // namespace orvalo::helper
