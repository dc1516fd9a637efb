// What the command line asks of this run. Pure; any thread.
#pragma once

#include <string>
#include <vector>

namespace orvalo::shell {

struct LaunchOptions {
  bool stdio = false;      // `--stdio`: the headless line protocol
  bool autostart = false;  // `--autostart`: started at login, window stays hidden
};

// Only arguments that equal a flag exactly count ("--autostart=1" or
// "--AUTOSTART" do not).
LaunchOptions parse_launch_options(const std::vector<std::string>& arguments);

}  // namespace orvalo::shell
