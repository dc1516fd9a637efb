// Downloading a subscription or a provider's node list over HTTPS.
//
// `download(address)` is the only way subscription text enters the system. It
// builds a fresh client for the one call, sends one GET (following at most
// four redirects, each to an `https` address), reads at most 8 MiB + 1 byte of
// the body and returns it as UTF-8 text unchanged, or the user message of the
// failure. Nothing is cached or retried.
//
// Trust: the system's CA bundle, plus the PEM certificates of the file named
// by the environment variable ORVALO_EXTRA_CA_FILE when it is set (private
// deployments; our tests). Certificate and host verification are always on.
// Proxies are never used: environment and desktop proxy settings are ignored,
// so a download goes straight to the panel even while our own system proxy is
// active.
//
// Time limit: 30 seconds for the whole call (connecting, TLS, every redirect
// and the body), set where the client is built.
//
// Threads: blocking; call from a worker thread. Calls share nothing and may
// run on several threads at once.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "url/url.h"

namespace orvalo::subscription {

// The agent by which the panel chooses the subscription format.
inline constexpr const char* kSubscriptionUserAgent = "clash.meta/Orvalo OrvaloApps/2.1.2";
inline constexpr std::chrono::seconds kDownloadTimeout{30};
// Requests in one redirect chain: the first plus at most four redirects.
inline constexpr int kMaxRequestsPerChain = 5;

// A client prepared for one download: libcurl handle, trust anchors, time
// limit, redirect policy, no proxy. Move-only; not shared between threads.
class SubscriptionClient {
 public:
  // Fails with "无法建立订阅连接" when libcurl cannot be set up or the extra CA
  // file cannot be read or holds no certificate.
  static std::expected<SubscriptionClient, std::string> create(
      std::chrono::milliseconds timeout = kDownloadTimeout);

  SubscriptionClient(SubscriptionClient&&) noexcept;
  SubscriptionClient& operator=(SubscriptionClient&&) noexcept;
  ~SubscriptionClient();

  struct State;
  State& state() { return *state_; }

 private:
  explicit SubscriptionClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The final answer of a request chain, before any interpretation.
struct RawResponse {
  long status = 0;
  std::string body;         // at most 8 MiB + 1 bytes
  bool body_truncated = false;  // more bytes were offered than were kept
  bool body_failed = false;     // the body could not be read to its end
};

// Why no response came back at all.
struct TransportError {
  std::string detail;  // libcurl's text; for diagnostics, never shown to users
};

// Sends the GET for `address` (User-Agent set, no other header added) and
// follows redirects under the client's policy: a redirect is followed only
// while fewer than five requests were made in the chain and only to an
// `https` location; otherwise the redirect response is the final one.
std::expected<RawResponse, TransportError> fetch_subscription(SubscriptionClient& client,
                                                               const url::Url& address);

// The whole download with the user messages of every failure:
// "订阅地址无效", "订阅必须使用 HTTPS", "无法建立订阅连接",
// "订阅下载失败，请检查网络", "订阅下载失败（HTTP {status}）",
// "订阅不是有效 UTF-8 文本", "订阅超过 8 MiB 限制".
std::expected<std::string, std::string> download(std::string_view address);

}  // namespace orvalo::subscription
