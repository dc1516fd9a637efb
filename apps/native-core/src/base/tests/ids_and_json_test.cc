/*
 * Checks the form and distinctness of the UUIDs, the digest against fixed vectors, and the JSON
 * edges, where bad input must give an empty result and no exception.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/json.h"
#include "base/random_id.h"

namespace orvalo::base {
namespace {

TEST(RandomIdTest, UuidsHaveVersionFourFormAndDiffer) {
  const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // 12 + 1 + 3 + 1 + 15 makes 32 digits, with the version and variant digits at the same places as
  // above.
  const std::regex simple("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto a = uuid_v4();
    const auto b = uuid_v4_simple();
    EXPECT_TRUE(std::regex_match(a, hyphenated)) << a;
    EXPECT_TRUE(std::regex_match(b, simple)) << b;
    seen.insert(a);
    seen.insert(b);
  }
  // 64 rounds add two strings each, so one repeat would make the set smaller.
  EXPECT_EQ(seen.size(), 128u);
}

TEST(DigestTest, Sha256HexMatchesKnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(JsonTest, ParseRejectsBrokenTextWithoutThrowing) {
  const char* bad[] = {"", "{", "{\"a\":1} x", "nul", "[1,]"};
  for (const char* text : bad) EXPECT_FALSE(parse_json(text)) << text;
  EXPECT_EQ(parse_json("null").value(), Json(nullptr));
  // "b" stays ahead of "a": a sorting object type would fail here.
  EXPECT_EQ(parse_json(" {\"b\":1,\"a\":2} ")->dump(), "{\"b\":1,\"a\":2}");
}

TEST(JsonTest, DumpRefusesInvalidUtf8) {
  // 0xff never occurs in UTF-8, so dump() throws inside and dump_json gives nullopt.
  EXPECT_FALSE(dump_json(Json("\xff\xfe")));
  EXPECT_EQ(dump_json(Json::object({{"k", "v"}})).value(), "{\"k\":\"v\"}");
}

TEST(JsonTest, U64AcceptsOnlyNonNegativeIntegers) {
  // 1.0 is refused although it is whole, because the parser stores it as a floating-point number.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0},       {"42", 42},          {"18446744073709551615", UINT64_MAX},
      {"-1", {}},     {"1.5", {}},         {"1.0", {}},
      {"\"1\"", {}},  {"true", {}},        {"null", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(as_u64(*parse_json(c.text)), c.expected) << c.text;
}

}  // namespace
}  // namespace orvalo::base
