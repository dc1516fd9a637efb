/*
 * Fetches a subscription over HTTPS with libcurl, one transfer per hop, and turns the outcome into
 * text or a user message. download() checks the address, creates a client and hands it to
 * fetch_subscription(), which follows redirects itself. During a transfer the callbacks record
 * status, location and body in State, and the loop then decides between another hop and a final
 * answer. libcurl keeps raw pointers to State, so it must stay at one address while the handle
 * lives. The captured fields must be reset before each transfer.
 */
#include "subscription/download.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "subscription/limits.h"

namespace orvalo::subscription {
namespace {

constexpr const char* kExtraCaVariable = "ORVALO_EXTRA_CA_FILE";

// Downloads may start on several threads at once, and libcurl's global setup is meant to run once,
// before the first handle is made.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Other 3xx codes, such as 300 and 304, are not followed; download() reports them as an HTTP
// failure.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Reads every certificate of a PEM file; none at all counts as a failure,
// since a set but useless trust setting is a mistake the user should see.
std::optional<std::vector<X509*>> read_anchors(const char* path) {
  BIO* bio = BIO_new_file(path, "r");
  if (bio == nullptr) return std::nullopt;
  // Each successful read yields a certificate that must be freed. On success, ownership passes to
  // the caller with the vector, and State's destructor releases them.
  std::vector<X509*> certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
  BIO_free(bio);
  if (certs.empty()) return std::nullopt;
  return certs;
}

}  // namespace

// Lives on the heap behind a unique_ptr, so moving a SubscriptionClient leaves the address given
// to libcurl unchanged.
struct SubscriptionClient::State {
  CURL* curl = nullptr;
  // libcurl does not copy this list, so it has to live as long as the handle uses it.
  curl_slist* headers = nullptr;
  std::vector<X509*> extra_anchors;
  std::chrono::milliseconds timeout{0};

  // Per-request capture, reset before each request of a chain.
  long status = 0;
  // Set once the header block of a final answer has ended. It separates a transfer that broke off
  // within the body from one that brought no answer.
  bool headers_done = false;
  // The value as sent, possibly relative; fetch_subscription() resolves it.
  std::string location;
  std::string body;
  bool truncated = false;
  bool refused_body = false;

  ~State() {
    // The handle goes first, since it still refers to the header list.
    if (curl != nullptr) curl_easy_cleanup(curl);
    if (headers != nullptr) curl_slist_free_all(headers);
    for (X509* cert : extra_anchors) X509_free(cert);
  }

  void reset_capture() {
    status = 0;
    headers_done = false;
    location.clear();
    body.clear();
    truncated = false;
    refused_body = false;
  }

  // libcurl calls this once per complete header line, including the status line and the blank line
  // that closes the block.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new response of the chain (an interim 1xx answer is replaced by the
      // final one that follows it).
      self->status = 0;
      self->headers_done = false;
      self->location.clear();
      std::size_t space = line.find(' ');
      // For "HTTP/1.1 200 OK" the space is at index 8, so parsing starts at index 9 and stops
      // after 200.
      if (space != std::string_view::npos) self->status = std::strtol(line.data() + space + 1, nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
      // The blank line after an interim answer such as 100 does not count, because the real
      // headers are still to come.
      if (self->status >= 200) self->headers_done = true;
    } else if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l')) {
      // Nine characters is the length of "location:". The name is lowered before comparing because
      // header names are case-insensitive; the first-letter test spares other headers the copy.
      std::string lower(line.substr(0, 9));
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "location:") {
        std::string_view value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
          value.remove_suffix(1);
        }
        self->location = value;
      }
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
  }

  // Returning less than was offered ends the transfer with CURLE_WRITE_ERROR. The flag set just
  // before tells fetch_subscription() that the stop was deliberate.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    std::size_t n = size * count;
    // Only a successful answer's body is wanted; stop reading any other.
    if (!is_success(self->status)) {
      self->refused_body = true;
      return 0;
    }
    // Keep at most 8 MiB + 1 byte: enough to tell that the body is too long.
    std::size_t room = kMaxSubscriptionBytes + 1 - self->body.size();
    // The body never grows past the limit plus one, so the subtraction above cannot wrap. With
    // 8388608 bytes held, room is 1: a 16384-byte chunk adds one byte and sets truncated. A chunk
    // that fits exactly leaves truncated false, which is why download() tests the size instead.
    if (n > room) {
      self->body.append(data, room);
      self->truncated = true;
      return 0;
    }
    self->body.append(data, n);
    return n;
  }

  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<State*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // Added to the store already in the context, so the usual trust anchors stay in force. The
    // store takes its own reference, and State still frees its own.
    for (X509* cert : self->extra_anchors) X509_STORE_add_cert(store, cert);
    return CURLE_OK;
  }
};

SubscriptionClient::SubscriptionClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete State,
// which the header only declares.
SubscriptionClient::SubscriptionClient(SubscriptionClient&&) noexcept = default;
SubscriptionClient& SubscriptionClient::operator=(SubscriptionClient&&) noexcept = default;
SubscriptionClient::~SubscriptionClient() = default;

std::expected<SubscriptionClient, std::string> SubscriptionClient::create(std::chrono::milliseconds timeout) {
  const std::string failure = "无法建立订阅连接";
  global_init();
  auto state = std::make_unique<State>();
  state->timeout = timeout;
  // An empty variable counts as unset; a named file that yields no certificate fails the whole
  // client.
  if (const char* extra = std::getenv(kExtraCaVariable); extra != nullptr && *extra != '\0') {
    auto anchors = read_anchors(extra);
    if (!anchors) return std::unexpected(failure);
    state->extra_anchors = std::move(*anchors);
  }
  state->curl = curl_easy_init();
  if (state->curl == nullptr) return std::unexpected(failure);
  // Drop libcurl's default "Accept"; the request carries only the agent.
  state->headers = curl_slist_append(nullptr, "Accept:");
  if (state->headers == nullptr) return std::unexpected(failure);

  CURL* c = state->curl;
  bool ok = true;
  // One failed option is enough to keep ok false, so a client lacking, say, its protocol limit or
  // host verification is never handed out.
  auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));  // redirects follow our own policy
  // No proxy of any kind: an empty proxy overrides the environment.
  set(curl_easy_setopt(c, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(c, CURLOPT_USERAGENT, kSubscriptionUserAgent));
  set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, state->headers));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &State::on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, state.get()));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &State::on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, state.get()));
  // Installed only when needed: a TLS backend without this hook reports an error, which would
  // otherwise fail clients that have no extra anchors.
  if (!state->extra_anchors.empty()) {
    set(curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &State::on_ssl_context));
    set(curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, state.get()));
  }
  if (!ok) return std::unexpected(failure);
  return SubscriptionClient(std::move(state));
}

std::expected<RawResponse, TransportError> fetch_subscription(SubscriptionClient& client,
                                                               const url::Url& address) {
  auto& s = client.state();
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + s.timeout;
  std::string target = address.serialize();
  for (int request = 1;; ++request) {
    s.reset_capture();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit. With 30000 ms in total and
    // 12000 spent on the first hop, the second gets 18000.
    if (left.count() <= 0) return std::unexpected(TransportError{"time limit reached"});
    // The 30-second limit covers the whole chain: each request gets what is left.
    curl_easy_setopt(s.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(s.curl, CURLOPT_URL, target.c_str());
    CURLcode rc = curl_easy_perform(s.curl);
    bool our_stop = rc == CURLE_WRITE_ERROR && (s.truncated || s.refused_body);
    // An error before the headers were complete means no response. After that point the answer is
    // kept, and a broken body is marked through body_failed.
    if (rc != CURLE_OK && !our_stop && !s.headers_done) {
      return std::unexpected(TransportError{curl_easy_strerror(rc)});
    }
    RawResponse response;
    response.status = s.status;
    if (rc == CURLE_OK || our_stop) curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &response.status);

    // On the fifth request 5 < 5 is false, so a further redirect becomes the final answer and
    // download() reports its status.
    if (is_redirect(response.status) && !s.location.empty() && request < kMaxRequestsPerChain) {
      // Resolve the location against the address that answered it.
      CURLU* base = curl_url();
      std::optional<std::string> next;
      // Setting a relative URL on a handle that already holds one resolves it: "new" against the
      // path /sub/list gives /sub/new. The flag lets unfamiliar schemes through this step, leaving
      // the refusal to the scheme test below.
      if (base != nullptr && curl_url_set(base, CURLUPART_URL, target.c_str(), 0) == CURLUE_OK &&
          curl_url_set(base, CURLUPART_URL, s.location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* joined = nullptr;
        if (curl_url_get(base, CURLUPART_URL, &joined, 0) == CURLUE_OK) {
          next = joined;
          curl_free(joined);
        }
      }
      curl_url_cleanup(base);
      if (next) {
        auto parsed = url::Url::parse(*next);
        // libcurl's redirect limits do not act while it follows nothing itself, so this test
        // enforces HTTPS per hop. A location that fails it drops through, and the redirect is
        // returned as the answer.
        if (parsed && parsed->scheme() == "https") {
          target = parsed->serialize();
          continue;
        }
      }
    }
    response.body = std::move(s.body);
    response.body_truncated = s.truncated;
    response.body_failed = rc != CURLE_OK && !our_stop;
    return response;
  }
}

std::expected<std::string, std::string> download(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return std::unexpected("订阅地址无效");
  // An address with a user name or password gets the same message as one that is not https.
  if (parsed->scheme() != "https" || parsed->has_credentials()) return std::unexpected("订阅必须使用 HTTPS");
  auto client = SubscriptionClient::create();
  if (!client) return std::unexpected(client.error());
  auto response = fetch_subscription(*client, *parsed);
  if (!response) return std::unexpected("订阅下载失败，请检查网络");
  // Tested before the body, since on_body() keeps nothing of an unsuccessful answer.
  if (!is_success(response->status)) return std::unexpected("订阅下载失败（HTTP " + std::to_string(response->status) + "）");
  // A body that broke off midway shares the message for text that is not valid UTF-8.
  if (response->body_failed) return std::unexpected("订阅不是有效 UTF-8 文本");
  // Too long wins over a character cut in half at the limit: the cut is ours.
  if (response->body.size() > kMaxSubscriptionBytes) return std::unexpected("订阅超过 8 MiB 限制");
  if (!url::is_valid_utf8(response->body)) return std::unexpected("订阅不是有效 UTF-8 文本");
  return std::move(response->body);
}

}  // namespace orvalo::subscription
