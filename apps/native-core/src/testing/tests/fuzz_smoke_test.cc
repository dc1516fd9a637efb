// A short, deterministic run of every fuzz entry: the seed corpus, then
// mutations of it from a fixed random seed. The real fuzzing is
// fuzz/run-fuzzers; this keeps the entries building and catches the easy
// crashes in every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fuzz/fuzz_entries.h"

namespace orvalo::fuzz {
namespace {

constexpr int kMutationsPerEntry = 1500;

std::vector<std::string> seeds(const char* folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORVALO_FUZZ_CORPUS) / folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.push_back(text.str());
  }
  return out;
}

// Needs a non-empty pool, because the modulo by its size would otherwise divide by zero; run()
// asserts that first.
std::string mutate(std::mt19937& rng, const std::vector<std::string>& pool) {
  std::string s = pool[rng() % pool.size()];
  // Mostly fragments of YAML syntax. The two escaped entries are invalid UTF-8: a byte that never
  // occurs in it, and a three-byte sequence cut short.
  static const std::string tokens[] = {"&a ", "*a", "<<: ", "!!str ", "!t ", "- ", ": ", "{", "}", "[", "]", "\n",
                                       "'", "\"", "%", "@", "#", "://", "ca-path: x", "include-all: true",
                                       "use: [p1]", "\xFF", "\xE4\xBD", "type: select", "proxies: "};
  // One to six edits, each applied to the result of the one before.
  int steps = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < steps; ++i) {
    // The position may equal the size, so that inserts can append. For "abc" it is 0 to 3; at 3,
    // overwriting and erasing leave the string as it is.
    std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(at, tokens[rng() % std::size(tokens)]);
        break;
      case 2:
        // Asks for 1 to 16 bytes; erase stops at the end of the string if fewer remain.
        if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % 16);
        break;
      default: {
        const std::string& other = pool[rng() % pool.size()];
        std::size_t from = other.empty() ? 0 : rng() % other.size();
        // Splices in up to 63 bytes of a pool entry, possibly the same one; substr shortens the
        // piece at that entry's end.
        s.insert(at, other.substr(from, rng() % 64));
      }
    }
  }
  return s;
}

// The entries' return values are ignored, so the only check made here is that the corpus is not
// empty; beyond that, an entry fails the test by crashing or throwing.
void run(int (*entry)(const std::uint8_t*, std::size_t), const char* folder) {
  auto pool = seeds(folder);
  ASSERT_FALSE(pool.empty());
  for (const auto& seed : pool) entry(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  std::mt19937 rng(20261231);
  for (int i = 0; i < kMutationsPerEntry; ++i) {
    std::string input = mutate(rng, pool);
    entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
}

TEST(FuzzSmoke, Normalize) { run(normalize_one, "normalize"); }
TEST(FuzzSmoke, Materialize) { run(materialize_one, "materialize"); }
TEST(FuzzSmoke, Configuration) { run(configuration_one, "configuration"); }

}  // namespace
}  // namespace orvalo::fuzz
