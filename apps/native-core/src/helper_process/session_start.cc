#include "helper_process/session_start.h"

#include <unistd.h>

#include "helper_process/launch.h"

namespace orvalo::helper_process {
namespace {

std::expected<control::Connection, std::string> with_limits(control::Connection connection) {
  if (!connection.set_time_limits(kSessionReadLimit, kSessionWriteLimit)) {
    return std::unexpected(message::kCannotSetSessionLimits);  // the socket closes with it
  }
  return connection;
}

}  // namespace

std::expected<OpenedSession, std::string> open_user_session(const std::filesystem::path& helper) {
  const Endpoint endpoint = fresh_endpoint();
  auto child = start_helper(helper, endpoint, "--user");
  if (!child) return std::unexpected(message::kCannotStartHelper);
  auto connected = connect_with_retries(endpoint.socket_path, &*child);
  if (!connected) {
    child->kill();
    ::unlink(endpoint.socket_path.c_str());  // it may have bound before it died
    return std::unexpected(message::kHelperNotReady);
  }
  auto limited = with_limits(std::move(*connected));
  if (!limited) {
    child->kill();
    ::unlink(endpoint.socket_path.c_str());
    return std::unexpected(limited.error());
  }
  return OpenedSession{std::move(*limited), endpoint.token, endpoint.socket_path};
}

void remove_socket_path(const OpenedSession& session) {
  if (!session.socket_path.empty()) ::unlink(session.socket_path.c_str());
}

std::expected<control::Connection, std::string> connect_session(const std::string& socket_path) {
  auto connected = connect_with_retries(socket_path, nullptr);
  if (!connected) return std::unexpected(message::kHelperNotReady);
  return with_limits(std::move(*connected));
}

}  // namespace orvalo::helper_process
