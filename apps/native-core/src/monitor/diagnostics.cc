/*
 * Runs one GET per target and an exit-address lookup on parallel threads, then folds the outcomes
 * into one JSON object. The workers share a read-only Client, and each request goes through get(),
 * whose Transfer is filled by the libcurl callbacks while curl_easy_perform runs. A callback ends
 * a transfer early by returning 0, so get() accepts a write error once a response head was seen.
 * The exit record comes from geolocation JSON or else from trace text, and describe_exit() reads
 * both alike.
 */
#include "monitor/diagnostics.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "url/url.h"

namespace orvalo::monitor {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The check's one client: where its requests go and whom they trust. Each
// request gets its own libcurl handle built from it (a handle cannot be used
// by two threads at once); the shared pieces are only read.
struct Client {
  std::string proxy;
  // Owned references, freed by the destructor, so copying is deleted: a copy would free the same
  // certificates twice.
  std::vector<X509*> anchors;
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    for (X509* cert : anchors) X509_free(cert);
  }
};

// Reads until PEM_read_X509 returns null, at the end of the file or at a block it cannot read. The
// caller owns what lands in `out`, and one certificate is enough for true.
bool read_anchors(const std::string& file, std::vector<X509*>& out) {
  FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return false;
  while (X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr)) out.push_back(cert);
  std::fclose(in);
  return !out.empty();
}

struct Reply {
  long status = 0;
  std::string body;
  Clock::duration head_after{};  // from the request until the last response head
};

struct Transfer {
  const Client* client = nullptr;
  Clock::time_point started;
  Clock::time_point head_at;
  bool head_seen = false;
  std::size_t body_cap = 0;     // 0: the body is not read at all
  bool only_success_body = false;
  CURL* curl = nullptr;
  std::string body;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The blank line ends one response head (a followed redirect has its own).
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
      // Each further head overwrites the time, so after redirects the last response counts.
      self->head_at = Clock::now();
      self->head_seen = true;
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // A return value other than n makes libcurl abort with CURLE_WRITE_ERROR; get() expects that
    // and still returns the reply.
    if (self->body_cap == 0) return 0;
    if (self->only_success_body) {
      long status = 0;
      curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200 || status > 299) return 0;
    }
    // Cannot wrap below zero, as the body never grows past body_cap. With a cap of 8192 and 8000
    // bytes held, a 500-byte chunk finds room for 192: those are appended and the transfer ends.
    const std::size_t room = self->body_cap - self->body.size();
    if (n > room) {
      self->body.append(data, room);
      return 0;  // the cap is reached: stop reading
    }
    self->body.append(data, n);
    return n;
  }

  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // The store takes its own reference to each certificate, so Client still has to free its own.
    // Anchors already in the store stay.
    for (X509* cert : self->client->anchors) X509_STORE_add_cert(store, cert);
    return CURLE_OK;
  }
};

// One GET through the proxy; nullopt when no response arrived.
std::optional<Reply> get(const Client& client, const std::string& address,
                         std::chrono::milliseconds limit, std::size_t body_cap,
                         bool only_success_body) {
  Transfer transfer;
  transfer.client = &client;
  transfer.body_cap = body_cap;
  transfer.only_success_body = only_success_body;
  CURL* c = curl_easy_init();
  if (c == nullptr) return std::nullopt;
  transfer.curl = c;
  // A service check asks for 5 s and gets 5000 ms; a limit above kRequestLimit would be cut to
  // 8000. It covers the whole transfer, redirects included.
  const long timeout_ms = static_cast<long>(
      std::min(limit, std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit)).count());
  bool ok = true;
  // Latches the first refusal: if one option cannot be set, the request is not sent, so none runs
  // without its proxy or the https restriction.
  auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(c, CURLOPT_URL, address.c_str()));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L));
  // Every request goes through the session's proxy, loopback targets included.
  set(curl_easy_setopt(c, CURLOPT_PROXY, client.proxy.c_str()));
  set(curl_easy_setopt(c, CURLOPT_NOPROXY, ""));
  set(curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer));
  // Registered only when there are anchors to add: a libcurl whose TLS backend lacks this hook
  // refuses the option, and `ok` would then block the request.
  if (!client.anchors.empty()) {
    set(curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_context));
    set(curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &transfer));
  }
  std::optional<Reply> reply;
  if (ok) {
    transfer.started = Clock::now();
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A transfer we cut short ourselves (body not wanted, or its cap reached)
    // still had its response.
    if ((rc == CURLE_OK || rc == CURLE_WRITE_ERROR) && transfer.head_seen && status > 0) {
      // The measured time includes the proxy connection, the TLS handshake and redirects.
      reply = Reply{status, std::move(transfer.body), transfer.head_at - transfer.started};
    }
  }
  curl_easy_cleanup(c);
  return reply;
}

bool parses_as_ip(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Parses the text and prints it back, so one address has one spelling: 0:0:0:0:0:0:0:1 comes out
// as ::1. Text that is neither IPv4 nor IPv6 gives nullopt.
std::optional<std::string> standard_ip_text(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) {
    return std::string(inet_ntop(AF_INET, buffer, out, sizeof(out)));
  }
  if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
    return std::string(inet_ntop(AF_INET6, buffer, out, sizeof(out)));
  }
  return std::nullopt;
}

// The value of the first line whose text before its first "=" is `key`.
std::optional<std::string> trace_value(std::string_view body, std::string_view key) {
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    // Without a further newline `end` is npos and substr takes the rest, so an unterminated last
    // line still counts.
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && line.substr(0, eq) == key) {
      // Only the first "=" splits: for key a, the line a=b=c yields b=c.
      return std::string(line.substr(eq + 1));
    }
  }
  return std::nullopt;
}

// The first `limit` characters (code points) of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. With limit
    // 2, the four bytes of "aéb" are cut before the b, after three bytes, and the é stays whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::optional<Json> exit_record(const Client& client, const DiagnosticEndpoints& endpoints) {
  // The JSON is used only with a 2xx status, success true and an ip that parses; otherwise the
  // trace is asked next. The lookups run in sequence, so their 4 s limits add up to 8 s.
  if (auto reply = get(client, endpoints.geolocation, kExitLookupLimit, kMaxGeolocationBody, true);
      reply && reply->status >= 200 && reply->status <= 299) {
    if (auto value = base::parse_json(reply->body); value && value->is_object()) {
      const auto success = base::read_bool(*value, "success");
      const auto ip = base::read_string(*value, "ip");
      if (success == true && ip && parses_as_ip(*ip)) return value;
    }
  }
  auto reply = get(client, endpoints.trace, kExitLookupLimit, kMaxTraceBody, false);
  if (!reply || reply->status >= 400) return std::nullopt;
  return detail::record_from_trace(reply->body);
}

Json check_service(const Client& client, const Target& target) {
  Json result = Json::object();
  result["name"] = target.name;
  // A cap of 0 stops the transfer at the first body bytes: the response head alone decides the
  // outcome.
  auto reply = get(client, target.url, kServiceLimit, 0, false);
  if (!reply) {
    result["latency"] = nullptr;
    result["status"] = "failed";
    return result;
  }
  result["latency"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(reply->head_after).count();
  // Redirects were already followed, so this is the final status: 204 is reachable, 404 or 503
  // restricted.
  result["status"] = reply->status >= 200 && reply->status <= 399 ? "reachable" : "restricted";
  return result;
}

}  // namespace

DiagnosticEndpoints DiagnosticEndpoints::from_environment() {
  DiagnosticEndpoints endpoints;
  // Read before the JSON, whose early returns would otherwise skip it.
  if (const char* extra = std::getenv("ORVALO_EXTRA_CA_FILE"); extra != nullptr) {
    endpoints.extra_ca_file = extra;
  }
  const char* text = std::getenv("ORVALO_DIAGNOSTICS_ENDPOINTS");
  if (text == nullptr) return endpoints;
  const std::optional<Json> value = base::parse_json(text);
  if (!value || !value->is_object()) return endpoints;
  for (Target& target : endpoints.targets) {
    if (auto url = base::read_string(*value, target.name)) target.url = *url;
  }
  if (auto url = base::read_string(*value, "geolocation")) endpoints.geolocation = *url;
  if (auto url = base::read_string(*value, "trace")) endpoints.trace = *url;
  return endpoints;
}

namespace detail {

std::optional<Json> record_from_trace(std::string_view body) {
  if (!url::is_valid_utf8(body)) return std::nullopt;
  const auto ip_text = trace_value(body, "ip");
  if (!ip_text) return std::nullopt;
  const auto ip = standard_ip_text(*ip_text);
  if (!ip) return std::nullopt;
  Json record = Json::object();
  record["ip"] = *ip;
  const auto loc = trace_value(body, "loc");
  // DE passes; de, DEU or T1 become null while the ip is still kept.
  const bool two_capitals = loc && loc->size() == 2 && (*loc)[0] >= 'A' && (*loc)[0] <= 'Z' &&
                            (*loc)[1] >= 'A' && (*loc)[1] <= 'Z';
  record["country_code"] = two_capitals ? Json(*loc) : Json(nullptr);
  return record;
}

void describe_exit(const std::optional<Json>& record, Json& result) {
  // Set first so that the three keys exist even without a record. A trace record has no
  // connection, so its organization stays null.
  result["ip"] = nullptr;
  result["country"] = nullptr;
  result["organization"] = nullptr;
  if (!record) return;
  if (auto ip = base::read_string(*record, "ip"); ip && parses_as_ip(*ip)) result["ip"] = *ip;
  if (auto country = base::read_string(*record, "country_code")) result["country"] = *country;
  if (const Json* connection = base::member(*record, "connection")) {
    if (auto org = base::read_string(*connection, "org")) {
      result["organization"] = first_chars(*org, kMaxOrganizationChars);
    }
  }
}

}  // namespace detail

std::expected<Json, std::string> diagnose(std::uint16_t port, const DiagnosticEndpoints& endpoints) {
  if (port == 0) return std::unexpected(message::kConnectFirst);
  global_init();
  Client client;
  client.proxy = "http://127.0.0.1:" + std::to_string(port);
  if (!endpoints.extra_ca_file.empty() && !read_anchors(endpoints.extra_ca_file, client.anchors)) {
    return std::unexpected(message::kNetworkFailed);
  }

  // One worker for the exit address, one per target; a worker that fails
  // unexpectedly leaves its slot empty.
  std::optional<Json> record;
  // Each worker writes only its own slot, so no lock is needed; the slots are read after the
  // jthreads have been joined at the end of the block below.
  std::array<std::optional<Json>, 4> services;
  {
    std::vector<std::jthread> workers;
    workers.emplace_back([&] {
      // An exception leaving the thread function would call std::terminate and end the process.
      try {
        record = exit_record(client, endpoints);
      } catch (...) {
        record.reset();
      }
    });
    for (std::size_t i = 0; i < endpoints.targets.size(); ++i) {
      workers.emplace_back([&, i] {
        try {
          services[i] = check_service(client, endpoints.targets[i]);
        } catch (...) {
          services[i].reset();
        }
      });
    }
  }

  Json result = Json::object();
  detail::describe_exit(record, result);
  result["quality"] = nullptr;
  result["network_type"] = nullptr;
  result["services"] = Json::array();
  for (auto& service : services) {
    // An empty slot is left out, so the array can be shorter than four; a target that gave no
    // reply is still listed as failed.
    if (service) result["services"].push_back(std::move(*service));
  }
  return result;
}

}  // namespace orvalo::monitor
