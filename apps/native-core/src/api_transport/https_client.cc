/*
 * Sends one blocking HTTP request per call through libcurl and turns the outcome into a response
 * or a failure. build checks that libcurl works, loads the extra trust text and creates the shared
 * caches. send then makes a fresh easy handle, sets its options and gives libcurl the address of a
 * local Transfer, which on_header and on_body fill while curl_easy_perform runs. Option errors
 * gather in one flag, tested before the transfer starts. Only the configuration and the caches in
 * Shared outlive a call.
 */
#include "api_transport/https_client.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "api_transport/trust.h"

namespace orvalo::api_transport {
namespace {

// Lets a unique_ptr release the handle on each early return.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Runs libcurl's global set-up once per process; threads that arrive meanwhile wait in call_once.
// A failed set-up is remembered and not tried again.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Folds ASCII letters only, independent of the locale, which is how header names compare.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return true;
  }
  return false;
}

// What the callbacks of one transfer collect.
struct Transfer {
  std::size_t max_body = 0;
  IncomingResponse response;
  bool headers_done = false;
};

// libcurl calls this once per header line, status and blank lines included. Returning any number
// other than size * count would abort the transfer, so lines that are skipped still report their
// full length.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer's headers are forgotten.
    transfer->response.headers.clear();
    // Reset here too, so that a failure after a second status line isn't reported with headers
    // that are still incomplete.
    transfer->headers_done = false;
    const std::size_t space = line.find(' ');
    unsigned status = 0;
    // Reads the digits after the first space: "HTTP/1.1 204 No Content" gives 204. With no space
    // the loop starts at the end and the status stays 0. Stopping once the value reaches 1000
    // bounds it to 9999, which fits the 16-bit field.
    for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i) {
      status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    transfer->response.status = static_cast<std::uint16_t>(status);
    return size * count;
  }
  if (line.empty()) {
    // The blank line after a 1xx answer ends only that interim block; the final answer's headers
    // are still to come.
    if (transfer->response.status >= 200) transfer->headers_done = true;
    return size * count;
  }
  // Folded continuation lines are obsolete HTTP; they are not kept.
  if (line.front() == ' ' || line.front() == '\t') return size * count;
  // Splits at the first colon, so a value may hold more of them, as in "Host: a:80". A line
  // without a colon, or with nothing before it, is dropped and the transfer goes on.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  transfer->response.headers.emplace_back(std::string(name), std::string(value));
  return size * count;
}

// Collects the body up to max_body. With a cap of 10, 8 bytes held and 5 arriving, 2 are appended,
// the answer is marked oversized and the transfer stops. A chunk that fills the cap exactly is
// accepted. The stored size never passes the cap, so the subtraction below can't wrap.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string& body = transfer->response.body;
  if (body.size() + n > transfer->max_body) {
    // One byte past the cap is all we need to know; returning short aborts.
    transfer->response.oversized = true;
    body.append(data, transfer->max_body - body.size());
    return 0;
  }
  body.append(data, n);
  return n;
}

// libcurl calls this while it prepares a TLS context, before the handshake. An error code here
// fails the connection, so a request doesn't go ahead without the extra anchors it was configured
// with.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  return add_trust_anchors(ssl_ctx, *pem) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

std::string header_line(const std::string& name, const std::string& value) {
  // "Name;" is libcurl's way to send a header with an empty value ("Name:"
  // would remove the header instead).
  if (value.empty()) return name + ";";
  return name + ": " + value;
}

}  // namespace

// Owns the libcurl share handle and one mutex for each kind of shared data. The client holds it by
// shared_ptr, so it lives as long as any client that sends through it.
struct HttpsClient::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    // This runs before the mutexes are destroyed, an order that matters because libcurl calls the
    // lock functions during the clean-up.
    if (handle != nullptr) curl_share_cleanup(handle);
  }

  // The access argument is ignored, so readers exclude each other as well. lock and unlock pick
  // the mutex by the same index, so the name cache and the session cache don't block one another.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  static std::shared_ptr<Shared> create() {
    auto shared = std::make_shared<Shared>();
    shared->handle = curl_share_init();
    if (shared->handle == nullptr) return nullptr;
    CURLSH* h = shared->handle;
    // The lock callbacks and their user pointer are set before any data is shared. That pointer is
    // the heap object itself, so its address stays valid when the shared_ptr is copied or moved.
    // If an option fails, dropping the shared_ptr cleans up the handle.
    const bool ok = curl_share_setopt(h, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
                    curl_share_setopt(h, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
                    curl_share_setopt(h, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
                    curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                    curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
                        CURLSHE_OK &&
                    curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
    return ok ? shared : nullptr;
  }
};

bool is_valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  // The loops read unsigned chars: as signed ones, bytes from 0x80 up would be negative and fail
  // the test for control characters.
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::expected<std::shared_ptr<const HttpsClient>, std::string> HttpsClient::build(
    ClientOptions options) {
  if (!curl_ready()) return std::unexpected("libcurl cannot be initialised");
  // The probe is thrown away; it shows at build time that easy handles can be made.
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!probe) return std::unexpected("libcurl cannot be initialised");
  auto trust = extra_trust_pem();
  if (!trust) return std::unexpected(trust.error());
  auto shared = Shared::create();
  if (!shared) return std::unexpected("libcurl cannot share its caches");
  return std::shared_ptr<const HttpsClient>(
      new HttpsClient(std::move(options), std::move(*trust), std::move(shared)));
}

std::expected<IncomingResponse, SendFailure> HttpsClient::send(
    const OutgoingRequest& request) const {
  // All headers are checked before any handle exists, so one bad header refuses the whole request.
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header(name, value)) return std::unexpected(SendFailure{});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(SendFailure{});
  CURL* h = easy.get();

  curl_slist* raw_list = nullptr;
  // On failure curl_slist_append returns null and leaves the old list intact, so raw_list keeps
  // its value and the unique_ptr below can still free the lines added so far.
  auto append = [&raw_list](const std::string& line) {
    if (curl_slist* next = curl_slist_append(raw_list, line.c_str())) {
      raw_list = next;
      return true;
    }
    return false;
  };
  bool listed = true;
  for (const auto& [name, value] : request.headers) listed = listed && append(header_line(name, value));
  // libcurl's own defaults would change what the panel receives: a form
  // Content-Type on every body and "Expect: 100-continue" on large ones.
  if (!has_header(request.headers, "Content-Type")) listed = listed && append("Content-Type:");
  if (!has_header(request.headers, "Expect")) listed = listed && append("Expect:");
  std::unique_ptr<curl_slist, ListDeleter> list(raw_list);
  if (!listed) return std::unexpected(SendFailure{});

  const auto limit = request.limit.value_or(options_.request_limit);
  Transfer transfer;
  transfer.max_body = request.max_body;

  // Each step runs only if those before it succeeded, so the first refused option skips the rest
  // and send returns before connecting.
  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SHARE, shared_->handle) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // Without this libcurl may use signals for timeouts during name lookup, which doesn't suit a
  // process with several threads.
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // The whole request, connection and TLS set-up included, ends at `limit`.
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  // The callback receives the address of a member, which stays valid because the client outlives
  // its own send call.
  if (!extra_trust_.empty()) {
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_trust_) == CURLE_OK;
  }

  std::string proxy_url;
  if (options_.proxy) {
    const ProxyEndpoint& proxy = *options_.proxy;
    const bool v6 = proxy.host.find(':') != std::string::npos;
    proxy_url = "http://" + (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" +
                std::to_string(proxy.port);
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, proxy_url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) == CURLE_OK;
    // Uses CONNECT for plain http targets too, so the proxy relays bytes in both cases.
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK;
    // Keeps the proxy's answer to CONNECT out of on_header, where its status line and headers
    // would be taken for the panel's.
    ok = ok && curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str()) == CURLE_OK;
  } else {
    // An empty proxy switches off the http_proxy/https_proxy/all_proxy
    // environment settings that libcurl would otherwise honour.
    ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
  }

  const std::string& method = request.method;
  // NOBODY also stops libcurl waiting for a body that a HEAD answer announces but doesn't carry.
  if (method == "HEAD") {
    ok = ok && curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (request.body || method == "POST") {
    // libcurl keeps this pointer until the transfer ends; `request` outlives it.
    static const std::string kEmpty;
    const std::string& data = request.body ? *request.body : kEmpty;
    // The explicit size lets a body contain zero bytes, where libcurl would otherwise measure it
    // with strlen.
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(data.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, data.data()) == CURLE_OK;
    // POSTFIELDS has made this a POST, so for PUT, PATCH and the like only the verb is replaced
    // and the body is still sent.
    if (method != "POST") {
      ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
    }
  } else if (method != "GET") {
    ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
  }
  if (!ok) return std::unexpected(SendFailure{});

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0 && status < 1000) transfer.response.status = static_cast<std::uint16_t>(status);
  // Must come before the rc test: on_body stopped the transfer by returning 0, so rc is a write
  // error here although the capped answer is wanted.
  if (transfer.response.oversized) return std::move(transfer.response);
  if (rc != CURLE_OK) {
    SendFailure failure;
    failure.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    // An answer cut off in its body after a 200 reports 200; a refused connection leaves the
    // status empty.
    if (transfer.headers_done) failure.status = transfer.response.status;
    return std::unexpected(failure);
  }
  return std::move(transfer.response);
}

}  // namespace orvalo::api_transport
