#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalo::base {
namespace {

TEST(Utf8Test, WellFormedTextPassesAndEveryKindOfDamageFails) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"节点 🇯🇵 Tokyo", true},
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last code point
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong three-byte form
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xE8\x8A", false},              // cut at the end
      {"\x80", false},                  // a lone continuation byte
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace orvalo::base
