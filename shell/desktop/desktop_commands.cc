#include "shell/desktop/desktop_commands.h"

#include "shell/browser_handoff/browser_handoff.h"
#include "shell/launch/login_item.h"
#include "shell/platform/common/desktop.h"

namespace orvalo::shell {
namespace {

std::string string_value(const nlohmann::ordered_json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

CommandResult null_or_error(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_desktop_commands(CommandTable& table, Platform& platform,
                               std::shared_ptr<TrayLocale> tray_locale) {
  table.add("login_startup", CommandMode::asynchronous, [](nlohmann::ordered_json args, Reply reply) {
    std::optional<bool> enabled;
    if (args.is_object()) {
      if (auto it = args.find("enabled"); it != args.end() && it->is_boolean()) {
        enabled = it->get<bool>();
      } else if (it != args.end() && !it->is_null()) {
        return reply(std::unexpected(std::string("Cannot update login item: enabled must be a boolean")));
      }
    }
    auto config = user_config_dir();
    auto executable = executable_path();
    if (!config) return reply(std::unexpected("Cannot read login item: " + config.error()));
    XdgAutostartItem item(*config, executable ? *executable : std::filesystem::path());
    auto state = login_startup(enabled, executable, item);
    if (!state) return reply(std::unexpected(state.error()));
    reply(nlohmann::ordered_json(*state));
  });

  UrlOpener open = [&platform](const std::string& url) { return platform.open_url(url); };
  table.add("open_app_login", CommandMode::synchronous, [open](nlohmann::ordered_json args, Reply reply) {
    reply(null_or_error(open_app_login(string_value(args, "origin"), string_value(args, "id"), open)));
  });
  table.add("open_checkout_payment", CommandMode::synchronous,
            [open](nlohmann::ordered_json args, Reply reply) {
              reply(null_or_error(open_checkout_payment(string_value(args, "url"), open)));
            });

  table.add("set_tray_locale", CommandMode::synchronous,
            [tray_locale, &platform](nlohmann::ordered_json args, Reply reply) {
              // A missing or non-string code is no supported code.
              DataDirResolver data_dir = [&platform]()
                  -> std::expected<std::filesystem::path, std::string> {
                auto dir = platform.data_dir();
                if (dir.empty()) return std::unexpected(std::string("no data directory"));
                return dir;
              };
              reply(null_or_error(
                  set_tray_locale(*tray_locale, string_value(args, "locale"), data_dir)));
            });
}

}  // namespace orvalo::shell
