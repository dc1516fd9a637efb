// Fuzz entry points for the native core's readers of files and answers it
// did not write itself in this run: settings.json, the subscription cache
// file and its records, policy.json, and the helper's answer lines on the
// control channel. Each takes arbitrary bytes, must never crash, hang or
// leak, and aborts when a property that must hold is broken.
//
// The same functions back the AFL++ executables (fuzz/CMakeLists.txt with
// ORVALO_AFL, run by scripts/fuzz) and the smoke run of the test suite.
// File-based entries write into one private temporary folder per process, so
// they are not meant to be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalo::fuzz {

// settings.json through read_settings_file; an accepted record validates,
// and its JSON form reads back to the same record.
int core_settings_one(const std::uint8_t* data, std::size_t size);
// A Snapshot record (the cache file's "snapshot"); an accepted one reads back
// from its own JSON form unchanged.
int snapshot_one(const std::uint8_t* data, std::size_t size);
// A Cache record, then the same bytes as a cache file through load_cache.
int cache_one(const std::uint8_t* data, std::size_t size);
// A Profile record.
int profile_one(const std::uint8_t* data, std::size_t size);
// A Policy record, then the same bytes as policy.json through cache::load.
int policy_one(const std::uint8_t* data, std::size_t size);
// The bytes as the helper's side of one control exchange: the answer the
// client's reader gets (over a socket pair, short time limits).
int control_response_one(const std::uint8_t* data, std::size_t size);

}  // namespace orvalo::fuzz
