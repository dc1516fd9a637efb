// One request to the service over its Unix socket. The peer must be root
// (SO_PEERCRED) before anything is written, so a socket that some other
// user managed to place at the well-known path never sees a request.
#include <sys/socket.h>

#include <chrono>

#include "control/connection.h"
#include "service/service.h"
#include "url/url.h"

namespace orvalo::service {
namespace {

constexpr std::chrono::seconds kServiceLimit{5};  // each read and each write
constexpr std::size_t kMaxAnswerBytes = 4096;

}  // namespace

std::expected<Json, std::string> rpc(const Options& options, uid_t uid, const Json& request) {
  auto connection = control::Connection::connect(socket_path(options, uid).string());
  if (!connection) return std::unexpected(message::kNotRunning);

  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (getsockopt(connection->native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      size != sizeof peer) {
    return std::unexpected(message::kCannotAuthenticatePeer);
  }
  if (peer.uid != 0) return std::unexpected(message::kUntrustedPeer);

  if (!connection->set_time_limits(kServiceLimit, kServiceLimit)) {
    return std::unexpected(message::kCannotSetTimeout);
  }
  auto text = base::dump_json(request);
  if (!text) return std::unexpected(message::kUnavailable);
  text->push_back('\n');
  if (!connection->write_all(*text)) return std::unexpected(message::kUnavailable);

  std::string line;
  if (!connection->read_line(line, kMaxAnswerBytes) || !url::is_valid_utf8(line)) {
    return std::unexpected(message::kTimedOut);
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  auto answer = base::parse_json(line);
  if (!answer) return std::unexpected(message::kInvalidResponse);
  if (auto refusal = base::read_string(*answer, "error")) return std::unexpected(std::move(*refusal));
  return std::move(*answer);
}

}  // namespace orvalo::service
