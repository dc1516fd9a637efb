#include "latency/probe_run.h"

#include <unistd.h>

#include "control/exchange.h"
#include "helper_process/launch.h"

namespace orvalo::latency {
namespace {

// The probe's channel: dropping it shuts the connection down and takes the
// duplicate back from the cancellation handle.
class ProbeChannel {
 public:
  ProbeChannel(control::Connection connection, const CancellationHooks& hooks)
      : connection_(std::move(connection)), hooks_(hooks) {}
  ProbeChannel(const ProbeChannel&) = delete;
  ProbeChannel& operator=(const ProbeChannel&) = delete;
  ~ProbeChannel() {
    connection_.shutdown();
    if (attached_) hooks_.detach();
  }
  control::Connection& connection() { return connection_; }
  void mark_attached() { attached_ = true; }

 private:
  control::Connection connection_;
  const CancellationHooks& hooks_;
  bool attached_ = false;
};

}  // namespace

std::expected<void, std::string> run_probe(const ProbeInput& input, const CancellationHooks& hooks,
                                           const ResultCallback& on_result) {
  const auto cancelled = [&] { return hooks.is_cancelled(); };
  // Whatever went wrong, a cancelled probe ends quietly.
  const auto outcome = [&](std::expected<void, std::string> result)
      -> std::expected<void, std::string> {
    if (cancelled()) return {};
    return result;
  };
  if (cancelled()) return {};

  const helper_process::Endpoint endpoint = helper_process::fresh_endpoint();
  auto child = helper_process::start_helper(input.helper, endpoint, "--probe");
  if (!child) return outcome(std::unexpected(message::kCannotStart));

  auto connected = helper_process::connect_with_retries(endpoint.socket_path, &*child, cancelled);
  if (!connected) {
    child->kill();
    child->wait_for(std::chrono::seconds(5));
    ::unlink(endpoint.socket_path.c_str());
    return outcome(std::unexpected(message::kNotReady));
  }
  // From here the helper belongs to its reaper; it exits when told to stop or
  // when this side closes the connection.
  if (!connected->set_time_limits(kProbeReadLimit, kProbeWriteLimit)) {
    return outcome(std::unexpected(message::kCannotSetLimits));
  }
  ProbeChannel channel(std::move(*connected), hooks);
  if (auto attached = hooks.attach(channel.connection().native_handle()); !attached) {
    return outcome(std::unexpected(attached.error()));
  }
  channel.mark_attached();

  const Json start = {{"op", "start"},      {"tun", false},         {"system_proxy", false},
                      {"token", endpoint.token}, {"config", input.config}, {"settings", input.settings},
                      {"group", ""},        {"node", ""},           {"mode", "rule"}};
  if (auto started = control::exchange(channel.connection(), start); !started) {
    return outcome(std::unexpected(started.error().message));
  }

  for (const std::string& name : input.names) {
    if (cancelled()) return {};
    auto answer = control::exchange(channel.connection(), Json{{"op", "latency"}, {"node", name}});
    std::optional<std::uint64_t> delay;
    if (!answer) {
      if (answer.error().kind == control::FailureKind::channel) {
        return outcome(std::unexpected(answer.error().message));
      }
    } else if (const Json* value = base::member(*answer, "delay")) {
      delay = base::as_u64(*value);
    }
    if (cancelled()) return {};
    on_result(name, delay);
  }

  if (cancelled()) return {};
  if (auto stopped = control::exchange(channel.connection(), Json{{"op", "stop"}}); !stopped) {
    return outcome(std::unexpected(stopped.error().message));
  }
  return outcome({});
}

}  // namespace orvalo::latency
