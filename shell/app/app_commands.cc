#include "shell/app/app_commands.h"

#include "monitor/diagnostics.h"
#include "monitor/lan_address.h"
#include "shell/commands/core_action.h"

namespace orvalo::shell {

void register_commands(CommandTable& table, AppContext& app) {
  CoreContext core;
  core.core = app.state.core;
  core.probes = app.state.probes;
  core.blocking = &app.blocking;
  core.emit = [&platform = app.platform](std::string_view event, const nlohmann::ordered_json& payload) {
    platform.emit(event, payload);
  };
  core.diagnose = [](std::uint16_t port) -> std::expected<nlohmann::ordered_json, std::string> {
    auto result = monitor::diagnose(port);
    if (!result) return std::unexpected(result.error());
    return nlohmann::ordered_json(*result);
  };
  core.lan_address = [] { return monitor::lan_address(); };
  table.add("core_action", CommandMode::asynchronous,
            [core](nlohmann::ordered_json args, Reply reply) { core_action(core, std::move(args), std::move(reply)); });
  ApiContext api{app.state.api, &app.blocking};
  table.add("api_transport", CommandMode::asynchronous, [api](nlohmann::ordered_json args, Reply reply) {
    api_transport_command(api, std::move(args), std::move(reply));
  });
}

}  // namespace orvalo::shell
