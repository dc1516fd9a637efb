#include "shell/app/launch_options.h"

namespace orvalo::shell {

LaunchOptions parse_launch_options(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  for (const auto& argument : arguments) {
    if (argument == "--stdio") options.stdio = true;
    if (argument == "--autostart") options.autostart = true;
  }
  return options;
}

}  // namespace orvalo::shell
