// A short, deterministic run of every fuzz entry, this folder's and the
// subscription parsers' (apps/native-core/src/testing/fuzz): its kept corpus
// (seeds and the inputs of past crashes), then mutations of it from a fixed
// random seed, splicing in tokens of the formats the entry reads. The real
// fuzzing is scripts/fuzz; this keeps the entries building and catches the
// easy faults in every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/entries/core_entries.h"
#include "fuzz/entries/helper_entries.h"
#include "fuzz/entries/protocol_entries.h"
#include "testing/fuzz/fuzz_entries.h"

namespace orvalo::fuzz {
namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

std::vector<std::string> seeds(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.push_back(text.str());
  }
  return out;
}

// Pieces of JSON, YAML, HTTP and SOCKS5 that mutations splice in.
const std::vector<std::string>& wire_tokens() {
  static const std::vector<std::string> all = {
      "{", "}", "[", "]", ",", ":", "\"", "null", "true", "-1", "1e309", "18446744073709551616", "65536",
      "\\u0000", "\\ud800", "\xFF", "\xE4\xBD", "\"op\":", "\"config\":", "\"settings\":", "\"profile\":",
      "\"snapshot\":", "\"policy\":", "\"error\":", "- ", ": ", "\n", "&a ", "*a", "<<: ", "path: ../x",
      "\r\n", "\r\n\r\n", "CONNECT ", "GET http://", "Host: ", "Proxy-Authorization: Basic ", ":65536",
      "[::1]", "HTTP/1.1", std::string("\x01\x00", 2), std::string("\x03\xff", 2), std::string("\x00\x00\x00", 3),
      "\x7f\xff\xff\xff", "\x05\x02\x00\x02", "@OWNER@", "@DEPLOYMENT@"};
  return all;
}

// Pieces of Clash YAML and share links, for the subscription parsers.
const std::vector<std::string>& subscription_tokens() {
  static const std::vector<std::string> all = {
      "&a ", "*a", "<<: ", "!!str ", "!t ", "- ", ": ", "{", "}", "[", "]", "\n", "'", "\"", "%", "@", "#",
      "://", "ca-path: x", "include-all: true", "use: [p1]", "\xFF", "\xE4\xBD", "type: select", "proxies: "};
  return all;
}

std::string mutate(std::mt19937& rng, const std::vector<std::string>& pool,
                   const std::vector<std::string>& words) {
  std::string s = pool[rng() % pool.size()];
  int steps = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < steps; ++i) {
    std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(at, words[rng() % words.size()]);
        break;
      case 2:
        if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % 16);
        break;
      default: {
        const std::string& other = pool[rng() % pool.size()];
        std::size_t from = other.empty() ? 0 : rng() % other.size();
        s.insert(at, other.substr(from, rng() % 64));
      }
    }
  }
  return s;
}

struct Case {
  const char* folder;  // under fuzz/corpus, or the subscription parsers' corpus
  Entry entry;
  int mutations;  // fewer for entries that cost a socket exchange each
  bool subscription = false;
};

std::filesystem::path corpus_of(const Case& c) {
  return std::filesystem::path(c.subscription ? ORVALO_SUBSCRIPTION_FUZZ_CORPUS : ORVALO_FUZZ_CORPUS) / c.folder;
}

// Test logs name the case by its corpus folder.
void PrintTo(const Case& c, std::ostream* out) { *out << c.folder; }

class FuzzSmoke : public testing::TestWithParam<Case> {};

TEST_P(FuzzSmoke, CorpusAndMutations) {
  const Case& c = GetParam();
  auto pool = seeds(corpus_of(c));
  ASSERT_FALSE(pool.empty());
  for (const auto& seed : pool) c.entry(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  const auto& words = c.subscription ? subscription_tokens() : wire_tokens();
  std::mt19937 rng(20261231);
  for (int i = 0; i < c.mutations; ++i) {
    std::string input = mutate(rng, pool, words);
    c.entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, FuzzSmoke,
                         testing::Values(Case{"normalize", normalize_one, 1500, true},
                                         Case{"materialize", materialize_one, 1500, true},
                                         Case{"configuration", configuration_one, 1500, true},
                                         Case{"core_settings", core_settings_one, 1500},
                                         Case{"snapshot", snapshot_one, 1500},
                                         Case{"cache", cache_one, 1500},
                                         Case{"profile", profile_one, 1500},
                                         Case{"policy", policy_one, 1500},
                                         Case{"control_response", control_response_one, 1500},
                                         Case{"helper_request", helper_request_one, 1000},
                                         Case{"helper_config", helper_config_one, 1000},
                                         Case{"http_request", http_request_one, 400},
                                         Case{"socks5_request", socks5_request_one, 400},
                                         Case{"ws_frames", ws_frames_one, 1500},
                                         Case{"vless_answer", vless_answer_one, 1500},
                                         Case{"socks_address", socks_address_one, 1500},
                                         Case{"shadowsocks", shadowsocks_one, 1500},
                                         Case{"vmess_body", vmess_body_one, 1500}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.folder); });

}  // namespace
}  // namespace orvalo::fuzz
