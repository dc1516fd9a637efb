#include "api_transport/worker.h"

#include <thread>

#include "api_transport/codes.h"
#include "helper_process/launch.h"
#include "settings/core_settings.h"
#include "url/url.h"

namespace orvalo::api_transport {
namespace {

// The worker's own write limit for the start request; the helper reads it
// at once, so a stuck socket is the only way to reach it.
constexpr std::chrono::seconds kStartWriteLimit{5};

std::optional<std::uint16_t> port_of_answer(const std::string& line) {
  if (!url::is_valid_utf8(line)) return std::nullopt;
  auto answer = base::parse_json(line);
  if (!answer || !answer->is_object()) return std::nullopt;
  const Json* port = base::member(*answer, "port");
  if (port == nullptr || !port->is_number_integer()) return std::nullopt;
  auto value = base::as_u64(*port);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

std::string worker_start_line(const std::string& configuration, const std::string& token) {
  CoreSettings settings;
  settings.log_level = "warning";
  Json request = Json::object();
  request["config"] = configuration;
  request["group"] = "Internal";
  request["mode"] = "global";
  request["node"] = "Internal API";
  request["op"] = "start";
  request["settings"] = to_json(settings);
  request["system_proxy"] = false;
  request["token"] = token;
  request["tun"] = false;
  auto text = base::dump_json(request);
  // Only a configuration that is not valid UTF-8 cannot be written; such a
  // line would be refused by the helper anyway.
  return text ? *text + "\n" : std::string();
}

Worker::Worker(helper_process::Child child, control::Connection connection,
               std::shared_ptr<const HttpsClient> client, std::uint16_t port)
    : child_(std::move(child)),
      connection_(std::move(connection)),
      client_(std::move(client)),
      port_(port) {}

Worker::~Worker() {
  connection_.shutdown();
  const auto deadline = std::chrono::steady_clock::now() + kWorkerExitWait;
  while (!child_.has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kWorkerExitPoll);
  }
  // A helper still running is left to the child's reaper thread.
  connection_.close();
}

std::expected<std::unique_ptr<Worker>, std::string> WorkerLaunch::launch() const {
  const auto endpoint = helper_process::fresh_endpoint();
  auto child = helper_process::start_helper(helper, endpoint, "--api");
  if (!child) return std::unexpected(code::kStartFailed);
  // From here on every failure just drops `child` and the connection: the
  // connection closes, which tells the helper to exit, and the child's
  // reaper thread waits for it.
  auto connection = helper_process::connect_with_retries(
      endpoint.socket_path, &*child, {}, kWorkerConnectAttempts, kWorkerConnectInterval);
  if (!connection) return std::unexpected(code::kStartFailed);
  if (!connection->set_time_limits(kWorkerStartAnswerLimit, kStartWriteLimit)) {
    return std::unexpected(code::kStartFailed);
  }
  const std::string line = worker_start_line(configuration, endpoint.token);
  if (line.empty() || !connection->write_all(line)) return std::unexpected(code::kStartFailed);

  std::string answer;
  if (!connection->read_line(answer, kMaxStartAnswerBytes) || !answer.ends_with('\n')) {
    return std::unexpected(code::kStartFailed);
  }
  answer.pop_back();
  const auto port = port_of_answer(answer);
  if (!port) return std::unexpected(code::kStartFailed);

  ClientOptions options;
  options.request_limit = std::chrono::seconds(20);
  options.proxy = ProxyEndpoint{"127.0.0.1", *port, kWorkerProxyUser, endpoint.token};
  auto client = HttpsClient::build(std::move(options));
  if (!client) return std::unexpected(code::kStartFailed);
  return std::make_unique<Worker>(std::move(*child), std::move(*connection), std::move(*client),
                                  *port);
}

std::expected<WorkerClient, std::string> WorkerSession::client() {
  if (stopped_.load()) return std::unexpected(code::kConfigUnavailable);
  {
    std::lock_guard launch_lock(launch_mutex_);
    if (!launch_finished_.load()) {
      auto launched = launch_.launch();
      {
        std::lock_guard slot_lock(slot_mutex_);
        if (launched) {
          worker_ = std::move(*launched);
        } else {
          launch_error_ = launched.error();
        }
      }
      launch_finished_.store(true);
    }
    if (launch_error_) return std::unexpected(*launch_error_);
  }
  std::unique_ptr<Worker> ended;
  std::lock_guard slot_lock(slot_mutex_);
  if (stopped_.load()) {
    // Stopped while the launch ran: this caller ends the worker.
    ended = std::move(worker_);
    return std::unexpected(code::kConfigUnavailable);
  }
  if (!worker_) return std::unexpected(code::kStartFailed);
  return WorkerClient{worker_->client(), worker_->port()};
}

void WorkerSession::stop() {
  stopped_.store(true);
  if (!launch_finished_.load()) return;
  std::unique_ptr<Worker> ended;
  {
    std::lock_guard slot_lock(slot_mutex_);
    ended = std::move(worker_);
  }
  // `ended` goes out of scope here, after the slot lock is released, so a
  // status look at the slot is not held up by the worker's exit wait.
}

WorkerSession::Liveness WorkerSession::liveness() const {
  if (!launch_finished_.load()) return Liveness::not_launched;
  std::lock_guard slot_lock(slot_mutex_);
  if (!worker_) {
    return launch_error_ ? Liveness::failed : Liveness::ended;
  }
  return worker_->has_exited() ? Liveness::ended : Liveness::running;
}

}  // namespace orvalo::api_transport
