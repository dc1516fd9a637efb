// Choosing the desktop platform from the command line.
//
// The window (`gtk`) is the default. `--browser` serves the same pages and
// bridge on a loopback port instead (`--port N` or `--port=N` picks the port;
// a free one otherwise) and prints the address to open. Arguments count only
// when they equal a flag exactly. Main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/platform.h"

namespace orvalo::shell {

struct DesktopOptions {
  bool browser = false;
  std::optional<std::uint16_t> port;
};

// Fails with a message for an unusable `--port` value.
std::expected<DesktopOptions, std::string> parse_desktop_options(
    const std::vector<std::string>& arguments);

// The platform for this run: the window, or the loopback browser server
// (whose address is written to standard output).
std::expected<std::unique_ptr<Platform>, std::string> make_desktop_platform(
    const DesktopOptions& options);

}  // namespace orvalo::shell
