#include "helper_process/launch.h"

#include <thread>

#include <unistd.h>

#include "base/random_id.h"
#include "records/helper_contract.h"

namespace orvalo::helper_process {

std::string socket_path(unsigned uid, std::string_view uuid_simple) {
  return "/tmp/orvalo-probe-" + std::to_string(uid) + "-" + std::string(uuid_simple) + ".sock";
}

Endpoint fresh_endpoint() {
  return Endpoint{socket_path(static_cast<unsigned>(::getuid()), base::uuid_v4_simple()),
                  base::uuid_v4_simple()};
}

std::expected<Child, std::string> start_helper(const std::filesystem::path& helper,
                                               const Endpoint& endpoint, std::string_view role) {
  // The API worker's token doubles as its proxy password: it travels in the
  // environment, out of sight of other local users (see helper_contract.h).
  // The other roles' sockets check the peer's user, so their tokens may stay
  // on the command line the contract gives them.
  if (role == helper_contract::kApiWorker) {
    return Child::spawn(helper,
                        {std::to_string(::getuid()), endpoint.socket_path,
                         std::string(helper_contract::kTokenFromEnvironment), std::string(role)},
                        {}, {std::string(helper_contract::kTokenVariable) + "=" + endpoint.token});
  }
  return Child::spawn(helper, {std::to_string(::getuid()), endpoint.socket_path, endpoint.token,
                               std::string(role)});
}

std::expected<control::Connection, ConnectStop> connect_with_retries(
    const std::string& path, const Child* child, const std::function<bool()>& cancelled,
    int attempts, std::chrono::milliseconds interval) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (cancelled && cancelled()) return std::unexpected(ConnectStop::cancelled);
    auto connection = control::Connection::connect(path);
    if (connection) return std::move(*connection);
    if (child != nullptr && child->has_exited()) return std::unexpected(ConnectStop::exited);
    if (attempt + 1 < attempts) std::this_thread::sleep_for(interval);
  }
  return std::unexpected(ConnectStop::exhausted);
}

}  // namespace orvalo::helper_process
