#include "records/helper_contract.h"

#include <gtest/gtest.h>

namespace orvalo::helper_contract {
namespace {

TEST(HelperStatusTest, ReadsWhatFitsAndDefaultsTheRest) {
  const auto full = read_helper_status(*base::parse_json(
      R"({"up":10,"down":20,"system_proxy":true,"tun":true,"mode":"global","connectivity":"ok",)"
      R"("stats":{"proxy_port":7890}})"));
  EXPECT_EQ(full.up, 10u);
  EXPECT_EQ(full.down, 20u);
  EXPECT_TRUE(full.system_proxy);
  EXPECT_TRUE(full.tun);
  EXPECT_EQ(full.mode, "global");
  EXPECT_EQ(full.connectivity, "ok");
  EXPECT_EQ(full.stats.dump(), R"({"proxy_port":7890})");

  struct Case {
    const char* answer;
  } odd[] = {
      {R"({})"},
      {R"({"up":-1,"down":1.5,"system_proxy":"true","tun":1,"mode":"Global","connectivity":5})"},
      {R"([1,2,3])"},
      {R"("status")"},
  };
  for (const auto& c : odd) {
    const auto status = read_helper_status(*base::parse_json(c.answer));
    EXPECT_EQ(status.up, 0u) << c.answer;
    EXPECT_EQ(status.down, 0u) << c.answer;
    EXPECT_FALSE(status.system_proxy) << c.answer;
    EXPECT_FALSE(status.tun) << c.answer;
    EXPECT_EQ(status.mode, "") << c.answer;
    EXPECT_EQ(status.connectivity, "unchecked") << c.answer;
    EXPECT_TRUE(status.stats.is_null()) << c.answer;
  }
}

}  // namespace
}  // namespace orvalo::helper_contract
