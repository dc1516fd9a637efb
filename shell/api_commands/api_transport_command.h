// The api_transport command and stop_api_proxy: the page's panel requests
// and the settings screen's transport controls, on the shared ApiTransport.
//
// `{"op": NAME, "args": VALUE}` names one of status, enable, configure,
// fetch and test. Each invocation runs on the blocking pool; the transport's
// mutex is held only for the short state steps, never around network work
// (policy fetch, panel request, health test), so a slow panel never blocks
// `status` or another request. The answer is JSON (Status, HttpResponse or
// {"latency": ms}) or exactly one API_PROXY_* code. A poisoned mutex, a task
// that did not complete and an answer that cannot be written as JSON all
// answer API_PROXY_TRANSPORT_FAILED.
//
// `stop_api_proxy` is called once the application quits (after the session
// was stopped): it stops a running health test and the proxy worker. It
// blocks while the worker ends (at most about 3 s).
//
// Threads: `api_transport_command` runs on the asynchronous worker pool and
// never blocks there; `run_api_operation` and `stop_api_proxy` block and run
// on any thread but the main one.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api_transport/transport.h"
#include "shell/concurrency/guarded.h"
#include "shell/concurrency/thread_pool.h"
#include "shell/platform/platform.h"

namespace orvalo::shell {

using SharedTransport = std::shared_ptr<Guarded<api_transport::ApiTransport>>;

struct ApiContext {
  SharedTransport transport;
  ThreadPool* blocking = nullptr;
};

// The command body (asynchronous): moves the operation to the blocking pool.
void api_transport_command(const ApiContext& context, nlohmann::ordered_json args, Reply reply);

// One operation, on the calling thread.
CommandResult run_api_operation(Guarded<api_transport::ApiTransport>& transport,
                                const std::string& op, const nlohmann::ordered_json& args);

void stop_api_proxy(Guarded<api_transport::ApiTransport>& transport);

}  // namespace orvalo::shell
