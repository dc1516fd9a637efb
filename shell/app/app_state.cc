#include "shell/app/app_state.h"

namespace orvalo::shell {

std::filesystem::path helper_path(const std::filesystem::path& resource_dir) {
  return resource_dir / "resources" / "orvalo-core-helper";
}

AppState create_app_state(const std::filesystem::path& data_dir, const std::filesystem::path& resource_dir) {
  AppState state;
  state.core = std::make_shared<Guarded<Runtime>>(helper_path(resource_dir), data_dir / "core");
  state.probes = std::make_shared<ProbeJobs>();
  state.api = std::make_shared<Guarded<api_transport::ApiTransport>>(helper_path(resource_dir),
                                                                     data_dir / "api-transport");
  state.tray_locale = std::make_shared<TrayLocale>(load_tray_locale(data_dir));
  return state;
}

}  // namespace orvalo::shell
