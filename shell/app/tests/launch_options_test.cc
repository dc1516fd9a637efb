#include "shell/app/launch_options.h"

#include <gtest/gtest.h>

#include "shell/app/app_state.h"

namespace orvalo::shell {
namespace {

TEST(LaunchOptionsTest, FlagsCountOnlyWhenExact) {
  struct Case {
    std::vector<std::string> arguments;
    bool stdio;
    bool autostart;
  } cases[] = {
      {{}, false, false},
      {{"--stdio"}, true, false},
      {{"--autostart"}, false, true},
      {{"x", "--autostart", "--stdio"}, true, true},
      {{"--autostart=1"}, false, false},
      {{"--AUTOSTART"}, false, false},
      {{"--stdio2"}, false, false},
  };
  for (const auto& c : cases) {
    const auto options = parse_launch_options(c.arguments);
    EXPECT_EQ(options.stdio, c.stdio);
    EXPECT_EQ(options.autostart, c.autostart);
  }
}

TEST(AppStateTest, HelperLivesInTheResourceFolder) {
  EXPECT_EQ(helper_path("/opt/orvalo/bin"), "/opt/orvalo/bin/resources/orvalo-core-helper");
}

}  // namespace
}  // namespace orvalo::shell
