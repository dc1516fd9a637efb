// The service's status, the session request, and installation or removal
// through the administrator's authoriser.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/random_id.h"
#include "helper_process/child.h"
#include "records/helper_contract.h"
#include "service/service.h"

namespace orvalo::service {
namespace {

// Text made only of whitespace gives an empty string; without that check, npos would reach substr
// as a start position.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// Reads the child's standard error to its end. The authoriser's output is
// short; a cap keeps a runaway child from growing our memory.
std::string drain(int fd) {
  constexpr std::size_t kMaxError = 64 * 1024;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      // The size is tested before appending, so the text can pass the cap by one chunk, up to
      // 65,535 + 4,096 bytes. Later output is still read and thrown away, or the child would block
      // on a full pipe.
      if (text.size() < kMaxError) text.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return text;
  }
}

// Runs the authoriser on the staged copy and turns its outcome into a result.
std::expected<ServiceStatus, std::string> run_authorizer(const Options& options,
                                                         const std::filesystem::path& helper,
                                                         const std::filesystem::path& copy,
                                                         bool install) {
  // The copy and its arguments go to the authoriser as separate arguments:
  // no shell ever sees them, so no quoting can go wrong.
  const std::string flag(install ? helper_contract::kInstallService
                                 : helper_contract::kUninstallService);
  helper_process::Streams streams;
  streams.pipe_stderr = true;
  auto child = helper_process::Child::spawn(options.authorizer,
                                            {copy.string(), flag, std::to_string(options.uid)},
                                            streams);
  if (!child) return std::unexpected(message::kCannotOpenAuthorization);
  // Drained before waiting: a child that filled the pipe while nobody read it would never exit.
  // The read ends once the writing side is closed.
  const std::string error = drain(child->stderr_fd());
  // Stays empty while the child is running; each wait lasts up to an hour and is then repeated.
  std::optional<int> wait_status;
  // No limit: the administrator prompt stays open as long as the user wants.
  while (!(wait_status = child->wait_for(std::chrono::hours(1)))) {
  }
  // Exit code 0 only says that the authoriser was content, so the result is a fresh look at the
  // installed files and the running service.
  if (WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == 0) return status(options, helper);
  if (WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == kAuthorizerCancelled) {
    return std::unexpected(message::kAuthorizationCancelled);
  }
  // Also reached when a signal killed the child, since WIFEXITED is false then.
  return std::unexpected(message::kOperationFailed + trimmed(error));
}

}  // namespace

// Builds the answer in stages. Unless both the binary and the unit pass installed_safely(), the
// default result is returned and the service is not contacted.
ServiceStatus status(const Options& options, const std::filesystem::path& helper) {
  ServiceStatus result;
  const auto installed = binary(options, options.uid);
  if (!installed_safely(installed) || !installed_safely(unit(options, options.uid))) return result;
  result.installed = true;
  const auto ours = digest(helper);
  const auto theirs = digest(installed);
  // Both digests must have been computed; two files that cannot be read do not count as equal.
  result.compatible = ours && theirs && *ours == *theirs;
  // Independent of the digest comparison: an outdated service can be running without being
  // compatible. A failed call leaves running and version at their defaults.
  if (auto answer = rpc(options, options.uid, Json{{"op", helper_contract::op::kStatus}})) {
    result.running = true;
    result.version = base::read_string(*answer, "version");
  }
  return result;
}

std::expected<std::pair<std::string, std::string>, std::string> session(
    const Options& options, const std::filesystem::path& helper) {
  // Checked anew for each session, so a service whose binary no longer matches the application's
  // helper is not asked for a socket.
  const ServiceStatus state = status(options, helper);
  if (!state.installed || !state.running || !state.compatible) {
    return std::unexpected(message::kInstallFirst);
  }
  auto answer = rpc(options, options.uid, Json{{"op", helper_contract::op::kSession}});
  if (!answer) return std::unexpected(answer.error());
  auto socket = base::read_string(*answer, "socket");
  if (!socket) return std::unexpected(message::kInvalidSocket);
  auto token = base::read_string(*answer, "token");
  if (!token) return std::unexpected(message::kInvalidToken);
  return std::pair{std::move(*socket), std::move(*token)};
}

// Chains the two steps: session() obtains the socket path and token, then the path is used to
// connect. The token is moved into the result only once the connection stands.
std::expected<helper_process::OpenedSession, std::string> open_tun_session(
    const Options& options, const std::filesystem::path& helper) {
  auto granted = session(options, helper);
  if (!granted) return std::unexpected(granted.error());
  auto connection = helper_process::connect_session(granted->first);
  if (!connection) return std::unexpected(connection.error());
  return helper_process::OpenedSession{std::move(*connection), std::move(granted->second)};
}

std::expected<ServiceStatus, std::string> authorize(const Options& options,
                                                    const std::filesystem::path& helper,
                                                    bool install) {
  // mkdir fails on an existing name, so the directory used is one created here, open to its owner
  // only.
  const auto staging = staging_parent(options) / ("orvalo-service-install-" + base::uuid_v4());
  if (mkdir(staging.c_str(), 0700) != 0) {
    return std::unexpected(message::kCannotPrepare + std::string(std::strerror(errno)));
  }
  const auto copy = staging / "orvalo-core-helper";
  // Starts out as a default status, but each of the three branches below replaces it.
  std::expected<ServiceStatus, std::string> result;
  std::error_code ec;
  // Removal stages a copy as well, because the authoriser runs the helper for both operations.
  // Without options, copy_file refuses to overwrite an existing target.
  if (!std::filesystem::copy_file(helper, copy, ec)) {
    result = std::unexpected(message::kCannotStage + ec.message());
  } else if (chmod(copy.c_str(), 0700) != 0) {
    result = std::unexpected(message::kCannotProtect + std::string(std::strerror(errno)));
  } else {
    // Returns only after the authoriser has exited, so the cleanup below cannot take the copy away
    // while it is in use.
    result = run_authorizer(options, helper, copy, install);
  }
  std::filesystem::remove_all(staging, ec);  // a leftover is harmless; the result matters
  return result;
}

// Adds a check of the outcome to authorize(): installation must leave the service installed,
// running and compatible, while removal only requires that it is no longer installed. A successful
// exit with the wrong end state therefore becomes an error.
std::expected<ServiceStatus, std::string> manage(const Options& options,
                                                 const std::filesystem::path& helper, bool install) {
  auto state = authorize(options, helper, install);
  if (!state) return state;
  if (install && !(state->installed && state->running && state->compatible)) {
    return std::unexpected(message::kNotReady);
  }
  if (!install && state->installed) return std::unexpected(message::kStillInstalled);
  return state;
}

}  // namespace orvalo::service
