#include "shell/commands/core_arguments.h"

#include <gtest/gtest.h>

namespace orvalo::shell {
namespace {

using json = nlohmann::ordered_json;

TEST(CoreArgumentsTest, StringArguments) {
  struct Case {
    json args;
    std::string expected;
  } cases[] = {
      {json{{"url", "https://x"}}, "https://x"},
      {json{{"url", ""}}, ""},
      {json{{"url", 5}}, ""},
      {json{{"url", nullptr}}, ""},
      {json{{"url", json::array({"a"})}}, ""},
      {json{{"other", "x"}}, ""},
      {json(nullptr), ""},
      {json("url"), ""},
      {json::array({"url"}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_arg(c.args, "url"), c.expected) << c.args.dump();
}

TEST(CoreArgumentsTest, FlagsAreTrueOnlyForTheStringTrue) {
  struct Case {
    json args;
    bool expected;
  } cases[] = {
      {json{{"tun", "true"}}, true},  {json{{"tun", true}}, false},   {json{{"tun", "True"}}, false},
      {json{{"tun", "1"}}, false},    {json{{"tun", "false"}}, false}, {json{{"tun", "true "}}, false},
      {json::object(), false},        {json(nullptr), false},
  };
  for (const auto& c : cases) EXPECT_EQ(flag_arg(c.args, "tun"), c.expected) << c.args.dump();
}

TEST(CoreArgumentsTest, ProbeIdentifiers) {
  struct Case {
    json id;
    bool valid;
  } cases[] = {
      {"abc-DEF-123", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a_b", false},
      {"a b", false},
      {"a.b", false},
      {"\xc3\xa9t\xc3\xa9", false},
      {42, false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe_id_arg(json{{"id", c.id}}).has_value(), c.valid) << c.id.dump();
  }
  EXPECT_FALSE(probe_id_arg(json::object()));
  EXPECT_FALSE(probe_id_arg(json("id")));
}

TEST(CoreArgumentsTest, ProbeNodes) {
  EXPECT_EQ(probe_nodes_arg(json{{"nodes", json::array({"a", "b"})}}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(probe_nodes_arg(json{{"nodes", json::array()}}), std::vector<std::string>{});
  EXPECT_FALSE(probe_nodes_arg(json{{"nodes", json::array({"a", 1})}}));
  EXPECT_FALSE(probe_nodes_arg(json{{"nodes", "a"}}));
  EXPECT_FALSE(probe_nodes_arg(json::object()));
}

TEST(CoreArgumentsTest, SingleProbeIdentifierCountsNanoseconds) {
  using namespace std::chrono;
  EXPECT_EQ(single_probe_id(system_clock::time_point(nanoseconds(1700000000123456789LL))),
            "single-1700000000123456789");
  EXPECT_EQ(single_probe_id(system_clock::time_point(-seconds(5))), "single-0");
}

}  // namespace
}  // namespace orvalo::shell
