#include "shell/desktop/desktop_platform.h"

#include <charconv>
#include <iostream>

#include "shell/platform/browser/browser_platform.h"
#include "shell/platform/common/desktop.h"
#ifdef ORVALO_HAVE_GTK
#include "shell/platform/gtk/gtk_platform.h"
#endif

namespace orvalo::shell {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<DesktopOptions, std::string> parse_desktop_options(
    const std::vector<std::string>& arguments) {
  DesktopOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--browser") {
      options.browser = true;
    } else if (argument == "--port" || argument.starts_with("--port=")) {
      std::string value;
      if (argument == "--port") {
        if (i + 1 >= arguments.size()) return std::unexpected(std::string("--port needs a number"));
        value = arguments[++i];
      } else {
        value = argument.substr(7);
      }
      auto port = parse_port(value);
      if (!port) return std::unexpected("Invalid port: " + value);
      options.port = port;
    }
  }
  return options;
}

std::expected<std::unique_ptr<Platform>, std::string> make_desktop_platform(
    const DesktopOptions& options) {
  auto data = application_data_dir();
  if (!data) return std::unexpected("App data unavailable: " + data.error());
  auto executable = executable_path();
  if (!executable) return std::unexpected("Cannot locate application: " + executable.error());

  if (options.browser) {
    BrowserOptions browser;
    browser.port = options.port.value_or(0);
    browser.data_dir = *data;
    browser.resource_dir = executable->parent_path();
    auto platform = BrowserPlatform::create(std::move(browser));
    if (!platform) return std::unexpected(platform.error());
    // The address carries this run's token: whoever opens it drives the
    // client, so it goes to the terminal of the user who started it only.
    std::cout << "Open " << (*platform)->start_url() << std::endl;
    return std::unique_ptr<Platform>(std::move(*platform));
  }
#ifdef ORVALO_HAVE_GTK
  GtkOptions gtk;
  gtk.data_dir = *data;
  gtk.resource_dir = executable->parent_path();
  auto platform = GtkPlatform::create(std::move(gtk));
  if (!platform) {
    return std::unexpected(platform.error() + "; run with --browser to use the client from a browser");
  }
  return std::unique_ptr<Platform>(std::move(*platform));
#else
  return std::unexpected(std::string("This build has no window; run with --browser or --stdio"));
#endif
}

}  // namespace orvalo::shell
