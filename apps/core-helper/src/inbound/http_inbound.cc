#include "inbound/proxy_handlers.h"

#include "inbound/handshake_watchdog.h"

#include "outbound/basic_outbounds.h"
#include "outbound/resolver.h"
#include "outbound/stream_util.h"

#include <algorithm>

namespace orvalo::helper {
namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct Header {
  std::string name;
  std::string value;
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<Header> headers;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<RequestHead> parse_head(std::string_view head) {
  RequestHead request;
  auto line_end = head.find("\r\n");
  auto line = head.substr(0, line_end);
  auto first_space = line.find(' ');
  auto second_space = line.rfind(' ');
  if (first_space == std::string_view::npos || second_space == first_space) {
    return std::nullopt;
  }
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  request.version = std::string(line.substr(second_space + 1));
  if (!request.version.starts_with("HTTP/1.")) {
    return std::nullopt;
  }
  std::size_t position = line_end + 2;
  while (position < head.size()) {
    auto end = head.find("\r\n", position);
    if (end == std::string_view::npos || end == position) {
      break;
    }
    auto field = head.substr(position, end - position);
    auto colon = field.find(':');
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    auto value = field.substr(colon + 1);
    auto begin = value.find_first_not_of(" \t");
    value = begin == std::string_view::npos ? std::string_view() : value.substr(begin);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    request.headers.push_back({std::string(field.substr(0, colon)), std::string(value)});
    position = end + 2;
  }
  return request;
}

const std::string* header(const RequestHead& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (lower(h.name) == name) {
      return &h.value;
    }
  }
  return nullptr;
}

bool authorised(const RequestHead& request, const std::optional<InboundCredentials>& credentials) {
  if (!credentials) {
    return true;
  }
  const auto* value = header(request, "proxy-authorization");
  if (value == nullptr || value->size() < 6 || lower(value->substr(0, 6)) != "basic ") {
    return false;
  }
  auto expected = base64_encode(credentials->user + ":" + credentials->password);
  auto given = std::string_view(*value).substr(6);
  while (!given.empty() && given.front() == ' ') {
    given.remove_prefix(1);
  }
  return same_secret(given, expected);
}

// A failed dial's page carries the dial error as plain text, so a browser or
// curl user sees why (a node kind this build does not speak, a refused
// connection) instead of a bare status. Dial errors never contain secrets.
std::string failure_answer(std::string_view status, std::string_view text) {
  std::string body(text);
  body += "\n";
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += "\r\nConnection: close\r\n\r\n";
  return answer + body;
}

std::string simple_answer(std::string_view status, std::string_view extra = {}) {
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\n";
  answer += extra;
  answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  return answer;
}

Metadata metadata_for(const Destination& destination, const ClientContext& context) {
  Metadata metadata;
  metadata.network = "tcp";
  metadata.host = lower(destination.host);
  if (auto ip = parse_ip(destination.host)) {
    metadata.destination_ip = *ip;
    metadata.host.clear();
  }
  metadata.destination_port = destination.port;
  metadata.source_ip = context.source.address();
  metadata.source_port = context.source.port();
  if (context.local.port() != 0) {
    metadata.inbound_ip = context.local.address();
    metadata.inbound_port = context.local.port();
  }
  return metadata;
}

}  // namespace

asio::awaitable<void> serve_http(std::unique_ptr<TcpStream> client, std::string received,
                                 ClientContext context) {
  std::string rest = std::move(received);
  auto head = co_await read_http_head(*client, rest, kMaxHeadBytes);
  if (!head) {
    co_return;
  }
  context.watchdog->disarm();
  auto request = parse_head(*head);
  if (!request) {
    auto answer = simple_answer("400 Bad Request");
    co_await client->write_all(asio::buffer(answer));
    co_return;
  }
  if (!authorised(*request, context.credentials)) {
    auto answer = simple_answer("407 Proxy Authentication Required",
                                "Proxy-Authenticate: Basic realm=\"orvalo\"\r\n");
    co_await client->write_all(asio::buffer(answer));
    co_return;
  }

  Destination destination;
  std::string forward_head;
  std::string kind;
  if (request->method == "CONNECT") {
    destination = split_authority(request->target, 0);
    kind = "HTTP Connect";
  } else if (lower(request->target.substr(0, 7)) == "http://") {
    auto rest_of_url = std::string_view(request->target).substr(7);
    auto slash = rest_of_url.find_first_of("/?");
    auto authority = rest_of_url.substr(0, slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    destination = split_authority(authority, 80);
    std::string path = slash == std::string_view::npos ? "/" : std::string(rest_of_url.substr(slash));
    if (path.front() == '?') {
      path = "/" + path;
    }
    // One request per client connection: asking the server to close keeps a
    // later request from reaching the wrong host.
    forward_head = request->method + " " + path + " " + request->version + "\r\n";
    bool has_host = false;
    for (const auto& h : request->headers) {
      auto name = lower(h.name);
      if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection" ||
          name == "keep-alive") {
        continue;
      }
      has_host = has_host || name == "host";
      forward_head += h.name + ": " + h.value + "\r\n";
    }
    if (!has_host) {
      forward_head += "Host: " + std::string(authority) + "\r\n";
    }
    forward_head += "Connection: close\r\n\r\n";
    kind = "HTTP";
  } else {
    auto answer = simple_answer("400 Bad Request");
    co_await client->write_all(asio::buffer(answer));
    co_return;
  }
  if (destination.host.empty() || destination.port == 0) {
    auto answer = simple_answer("400 Bad Request");
    co_await client->write_all(asio::buffer(answer));
    co_return;
  }

  auto metadata = metadata_for(destination, context);
  auto outcome = co_await context.dispatcher.dispatch(std::move(metadata), kind);
  if (!outcome.stream) {
    auto answer = outcome.rejected || outcome.error.empty()
                      ? simple_answer(outcome.rejected ? "403 Forbidden" : "502 Bad Gateway")
                      : failure_answer("502 Bad Gateway", outcome.error);
    co_await client->write_all(asio::buffer(answer));
    co_return;
  }
  if (kind == "HTTP Connect") {
    static const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    if ((co_await client->write_all(asio::buffer(kEstablished))).error) {
      outcome.stream->close();
      context.dispatcher.traffic().finish(outcome.record->id);
      co_return;
    }
  } else {
    if ((co_await outcome.stream->write_all(asio::buffer(forward_head))).error) {
      outcome.stream->close();
      context.dispatcher.traffic().finish(outcome.record->id);
      co_return;
    }
    context.dispatcher.traffic().add_upload(*outcome.record, forward_head.size());
  }
  auto client_stream = with_prefix(std::move(client), std::move(rest));
  co_await carry(*client_stream, std::move(outcome), context.dispatcher);
  co_return;
}

}  // namespace orvalo::helper
