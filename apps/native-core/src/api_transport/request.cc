#include "api_transport/request.h"

#include <array>

#include "api_transport/codes.h"

namespace orvalo::api_transport {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_dropped_header(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kDropped{
      "host", "connection", "content-length", "proxy-connection", "proxy-authorization"};
  const std::string key = lower(name);
  for (std::string_view dropped : kDropped) {
    if (key == dropped) return true;
  }
  return false;
}

bool is_kept_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::expected<std::shared_ptr<const HttpsClient>, std::string> direct() {
  ClientOptions options;
  options.request_limit = kRequestLimit;
  auto client = HttpsClient::build(std::move(options));
  if (!client) return std::unexpected(code::kTransportFailed);
  return std::move(*client);
}

bool is_allowed_method(std::string_view method) {
  static constexpr std::array<std::string_view, 7> kAllowed{"GET",    "POST", "PUT",    "PATCH",
                                                            "DELETE", "HEAD", "OPTIONS"};
  for (std::string_view allowed : kAllowed) {
    if (method == allowed) return true;
  }
  return false;
}

HeaderList outgoing_headers(const std::map<std::string, std::string>& headers) {
  HeaderList out;
  for (const auto& [name, value] : headers) {
    if (!is_dropped_header(name)) out.emplace_back(name, value);
  }
  return out;
}

std::map<std::string, std::string> kept_response_headers(const HeaderList& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) {
    if (is_kept_value(value)) out[lower(name)] = value;
  }
  return out;
}

std::expected<HttpResponse, std::string> PreparedRequest::send(
    std::string_view method, const std::map<std::string, std::string>& headers,
    const std::optional<std::string>& body) const {
  if (!is_allowed_method(method)) return std::unexpected(code::kRequestInvalid);
  if (body && body->size() > kMaxPanelBody) return std::unexpected(code::kRequestInvalid);

  std::shared_ptr<const HttpsClient> client;
  if (const auto* direct_client = std::get_if<std::shared_ptr<const HttpsClient>>(&route_)) {
    client = *direct_client;
  } else {
    auto worker = std::get<std::shared_ptr<WorkerSession>>(route_)->client();
    if (!worker) return std::unexpected(worker.error());
    client = std::move(worker->client);
  }

  OutgoingRequest request;
  request.method = std::string(method);
  request.url = url_.serialize();
  request.headers = outgoing_headers(headers);
  request.body = body;
  request.max_body = kMaxPanelBody;
  auto answer = client->send(request);
  if (!answer) return std::unexpected(code::kRequestFailed);
  if (answer->oversized) return std::unexpected(code::kResponseTooLarge);
  return HttpResponse{answer->status, kept_response_headers(answer->headers),
                      std::move(answer->body)};
}

}  // namespace orvalo::api_transport
