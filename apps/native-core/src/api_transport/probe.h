// The transport health test: one GET of the deployment's `/health` through a
// proxy worker, timed from just before sending to the end of the answer.
//
// `ApiTransport::prepare_test` makes a `PreparedTest` under the transport's
// lock and keeps only a weak reference to it, so it can tell that a test is
// running and cancel it (by stopping its worker session) without keeping it
// alive; `execute` runs without the lock. A session made only for the test
// ends with the test's last reference, and with it its worker.
//
// Threads: `execute` from any thread, once; it blocks for up to 8 s (the
// health request's limit) plus a worker launch (up to about 45 s).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "api_transport/worker.h"
#include "url/url.h"

namespace orvalo::api_transport {

inline constexpr const char* kHealthPath = "/health";
inline constexpr std::chrono::seconds kHealthLimit{8};
inline constexpr std::size_t kMaxHealthBytes = 4096;

class PreparedTest {
 public:
  PreparedTest(url::Url url, std::shared_ptr<WorkerSession> session)
      : url_(std::move(url)), session_(std::move(session)) {}

  // The latency in milliseconds. Errors: the worker session's codes,
  // API_PROXY_TEST_TIMEOUT, API_PROXY_TEST_FAILED, and
  // API_PROXY_TEST_CANCELLED whenever the session was stopped meanwhile.
  std::expected<std::uint64_t, std::string> execute() const;

  const url::Url& url() const { return url_; }
  const std::shared_ptr<WorkerSession>& session() const { return session_; }

 private:
  std::expected<std::uint64_t, std::string> measure() const;

  url::Url url_;
  std::shared_ptr<WorkerSession> session_;
};

}  // namespace orvalo::api_transport
