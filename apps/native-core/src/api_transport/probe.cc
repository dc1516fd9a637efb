#include "api_transport/probe.h"

#include "api_transport/codes.h"
#include "base/json.h"

namespace orvalo::api_transport {

std::expected<std::uint64_t, std::string> PreparedTest::measure() const {
  auto worker = session_->client();
  if (!worker) return std::unexpected(worker.error());

  OutgoingRequest request;
  request.method = "GET";
  request.url = url_.serialize();
  request.headers = {{"Cache-Control", "no-cache, no-store"}};
  request.limit = kHealthLimit;
  request.max_body = kMaxHealthBytes;
  const auto started = std::chrono::steady_clock::now();
  auto answer = worker->client->send(request);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  if (!answer) {
    const SendFailure& failure = answer.error();
    if (failure.status && (*failure.status < 200 || *failure.status > 299)) {
      return std::unexpected(code::kTestFailed);
    }
    // Without a response only the time limit counts as a time-out; once the
    // answer had begun, a body that broke off after 8 s is one too.
    const bool timed_out = failure.timed_out || (failure.status && elapsed >= kHealthLimit);
    return std::unexpected(timed_out ? code::kTestTimeout : code::kTestFailed);
  }
  if (answer->status < 200 || answer->status > 299 || answer->oversized) {
    return std::unexpected(code::kTestFailed);
  }
  auto health = base::parse_json(answer->body);
  if (!health || base::read_string(*health, "status") != "ok") {
    return std::unexpected(code::kTestFailed);
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::expected<std::uint64_t, std::string> PreparedTest::execute() const {
  auto outcome = measure();
  if (session_->stopped()) return std::unexpected(code::kTestCancelled);
  return outcome;
}

}  // namespace orvalo::api_transport
