/*
 * Runs the page's API operations as tasks on a blocking executor and replies with JSON or an error
 * code. All operations share one ApiTransport behind a lock. Those that use the network prepare
 * their work under the lock, release it and then send, so a slow server does not hold up the
 * others; configure locks again afterwards to store what it fetched. A lock that cannot be taken
 * answers kTransportFailed.
 */
#include "shell/api_commands/api_transport_command.h"

#include "base/json.h"
#include "shell/api_commands/api_arguments.h"
#include "shell/commands/command_table.h"

namespace orvalo::shell {
namespace {

using api_args::body_arg;
using api_args::headers_arg;
using api_args::string_arg;

namespace code = api_transport::code;
using api_transport::ApiTransport;
using Transport = Guarded<ApiTransport>;

CommandResult failure(const char* text) { return std::unexpected(std::string(text)); }

// The answer as the page receives it; a value that cannot be written as JSON
// (text that is not UTF-8) is a transport failure rather than a broken reply.
CommandResult answer(const Json& value) {
  // The dumped text is thrown away; dumping serves only to test that the value can be written.
  if (!base::dump_json(value)) return failure(code::kTransportFailed);
  return nlohmann::ordered_json(value);
}

struct Deployment {
  std::string origin;
  std::string map_token;
};

// Both members must be present as strings, though either may be empty; callers turn nullopt into
// kRequestInvalid.
std::optional<Deployment> deployment_arg(const nlohmann::ordered_json& args) {
  auto origin = string_arg(args, "origin");
  auto map_token = string_arg(args, "map_token");
  if (!origin || !map_token) return std::nullopt;
  return Deployment{std::move(*origin), std::move(*map_token)};
}

CommandResult status_op(Transport& transport) {
  auto locked = transport.lock();
  if (!locked) return failure(code::kTransportFailed);
  return answer(to_json((*locked)->status()));
}

CommandResult enable_op(Transport& transport, const nlohmann::ordered_json& args) {
  // The lock is tried before the arguments are looked at, so a failed lock is what gets reported
  // even when the arguments are malformed too.
  auto locked = transport.lock();
  if (!locked) return failure(code::kTransportFailed);
  if (!args.is_object() || !args.contains("enabled") || !args["enabled"].is_boolean()) {
    return failure(code::kRequestInvalid);
  }
  auto status = (*locked)->set_enabled(args["enabled"].get<bool>());
  if (!status) return std::unexpected(status.error());
  return answer(to_json(*status));
}

CommandResult configure_op(Transport& transport, const nlohmann::ordered_json& args) {
  auto locked = transport.lock();
  if (!locked) return failure(code::kTransportFailed);
  auto deployment = deployment_arg(args);
  if (!deployment) return failure(code::kRequestInvalid);
  // A `force` that is missing or not a boolean counts as false and does not make the request
  // invalid.
  const bool force = args.is_object() && args.contains("force") && args["force"].is_boolean() &&
                     args["force"].get<bool>();
  ApiTransport& api = **locked;
  std::expected<api_transport::ConfigureStep, std::string> step;
  if (force) {
    // Done under the same lock as the prepare that follows, so no other operation can run between
    // the two.
    api.force_refresh();
    step = api.prepare_configure(deployment->origin, deployment->map_token);
  } else {
    step = api.prepare_for_fetch(deployment->origin, deployment->map_token);
  }
  if (!step) return std::unexpected(step.error());
  // A Status means there is nothing to fetch, and the operation ends here. The other alternative
  // carries work to be done without the lock.
  if (const auto* status = std::get_if<api_transport::Status>(&*step)) return answer(to_json(*status));

  const auto prepared = std::get<api_transport::PreparedConfigure>(*step);
  // Ends the use of `api` as well, since it refers into the guarded object. `prepared` is a copy
  // of its own and stays usable.
  locked.reset();
  prepared.execute();  // the policy fetch, without the lock (at most 5 s plus a worker launch)
  // Other operations may have run during the fetch, so the status is taken from the transport as
  // it is now, not from before the release.
  auto relocked = transport.lock();
  if (!relocked) return failure(code::kTransportFailed);
  auto status = (*relocked)->apply_configure(prepared);
  if (!status) return std::unexpected(status.error());
  return answer(to_json(*status));
}

CommandResult fetch_op(Transport& transport, const nlohmann::ordered_json& args) {
  auto headers = headers_arg(args);
  auto body = body_arg(args);
  // Checked before locking, so a malformed request never waits for another operation. Headers are
  // required, while a missing body is valid.
  if (!headers || !body) return failure(code::kRequestInvalid);
  const std::string method = string_arg(args, "method").value_or("GET");
  const std::string path = string_arg(args, "path").value_or("");

  auto locked = transport.lock();
  if (!locked) return failure(code::kTransportFailed);
  auto deployment = deployment_arg(args);
  if (!deployment) return failure(code::kRequestInvalid);
  // Check and preparation happen under one lock, so the deployment cannot be switched between them
  // and the request is prepared for the one the page named.
  if (auto bound = (*locked)->require_deployment(deployment->origin, deployment->map_token); !bound) {
    return std::unexpected(bound.error());
  }
  auto request = (*locked)->prepare_request(path);
  if (!request) return std::unexpected(request.error());
  // From here on only `request` and the parsed arguments are used; the transport must not be
  // touched without locking it again.
  locked.reset();

  // The panel request, without the lock (at most 20 s plus a worker launch).
  auto response = request->send(method, *headers, *body);
  if (!response) return std::unexpected(response.error());
  return answer(to_json(*response));
}

CommandResult test_op(Transport& transport, const nlohmann::ordered_json& args) {
  auto locked = transport.lock();
  if (!locked) return failure(code::kTransportFailed);
  auto deployment = deployment_arg(args);
  if (!deployment) return failure(code::kRequestInvalid);
  if (auto bound = (*locked)->require_deployment(deployment->origin, deployment->map_token); !bound) {
    return std::unexpected(bound.error());
  }
  auto test = (*locked)->prepare_test();
  if (!test) return std::unexpected(test.error());
  // As in fetch_op, only the prepared test is used after this. Its result goes straight to the
  // page and is not stored in the transport here.
  locked.reset();

  // The health request, without the lock (at most 8 s plus a worker launch).
  auto latency = (*test)->execute();
  if (!latency) return std::unexpected(latency.error());
  Json result = Json::object();
  result["latency"] = *latency;
  return answer(result);
}

}  // namespace

CommandResult run_api_operation(Transport& transport, const std::string& op,
                                const nlohmann::ordered_json& args) {
  if (op == "status") return status_op(transport);
  if (op == "enable") return enable_op(transport, args);
  if (op == "configure") return configure_op(transport, args);
  if (op == "fetch") return fetch_op(transport, args);
  if (op == "test") return test_op(transport, args);
  // An unknown operation still tries the lock, so a failed lock is reported ahead of the bad name,
  // as in status, enable, configure and test.
  if (!transport.lock()) return failure(code::kTransportFailed);
  return failure(code::kRequestInvalid);
}

void api_transport_command(const ApiContext& context, nlohmann::ordered_json args, Reply raw_reply) {
  const OnceReply reply(std::move(raw_reply), code::kTransportFailed);
  std::string op;
  // Missing arguments stay null, which is not an object, so the readers see them as absent. A
  // missing name leaves `op` empty, which matches no operation and ends as kRequestInvalid.
  nlohmann::ordered_json op_args(nullptr);
  if (args.is_object()) {
    if (auto name = string_arg(args, "op")) op = std::move(*name);
    if (args.contains("args")) op_args = args["args"];
  }
  // Everything the task needs is captured by value, because it may run after this call has
  // returned and `context` is only a reference.
  const bool queued = context.blocking->submit([transport = context.transport, op = std::move(op),
                                                op_args = std::move(op_args), reply] {
    CommandResult result = failure(code::kTransportFailed);
    try {
      result = run_api_operation(*transport, op, op_args);
    } catch (...) {
      // A failure under the lock has poisoned it already (the lock's scope
      // ended by this exception); later operations answer the same code.
      result = failure(code::kTransportFailed);
    }
    // Stands outside the try block, so an exception thrown while replying is not turned into a
    // second answer.
    reply(std::move(result));
  });
  // A task that was not queued was destroyed, and its reply answered
  // API_PROXY_TRANSPORT_FAILED.
  (void)queued;
}

void stop_api_proxy(Transport& transport) {
  // Waits for an operation that holds the lock, but not for a network request, which runs without
  // it. If the lock fails, the shutdown is skipped.
  auto locked = transport.lock();
  if (!locked) return;
  (*locked)->shutdown();
}

}  // namespace orvalo::shell
