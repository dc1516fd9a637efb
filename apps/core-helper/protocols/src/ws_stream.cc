#include "ws_stream.h"

#include "codec_stream.h"
#include "ws_codec.h"

namespace orvalo::protocols {
namespace {

// An answer head larger than this is not a WebSocket server's.
constexpr std::size_t kMaxAnswerHead = 16 * 1024;

struct Upgrade {
  std::unique_ptr<Stream> lower;
  std::string key;
  std::string request;
  std::string answer;
  std::array<char, 4096> buffer{};
  WsHandler handler;

  void fail(std::string reason) {
    lower->close();
    handler(nullptr, std::move(reason));
  }
};

void read_answer(std::shared_ptr<Upgrade> up) {
  Upgrade& u = *up;
  u.lower->async_read_some(asio::buffer(u.buffer), [up = std::move(up)](std::error_code ec, std::size_t n) mutable {
    if (ec) {
      up->fail("WebSocket upgrade failed: " + ec.message());
      return;
    }
    up->answer.append(up->buffer.data(), n);
    const std::size_t end = up->answer.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (up->answer.size() > kMaxAnswerHead) {
        up->fail("WebSocket upgrade answer is too large");
        return;
      }
      read_answer(std::move(up));
      return;
    }
    const std::string head = up->answer.substr(0, end + 4);
    if (std::string reason = ws_check_answer(head, up->key); !reason.empty()) {
      up->fail(std::move(reason));
      return;
    }
    crypto::Bytes rest(up->answer.begin() + static_cast<std::ptrdiff_t>(end + 4), up->answer.end());
    auto stream = std::make_unique<CodecStream>(std::move(up->lower), std::make_unique<WsCodec>(),
                                                std::move(rest));
    up->handler(std::move(stream), {});
  });
}

}  // namespace

void async_ws_connect(std::unique_ptr<Stream> lower, const WsOptions& ws, const std::string& server,
                      WsHandler handler) {
  auto up = std::make_shared<Upgrade>();
  up->lower = std::move(lower);
  up->handler = std::move(handler);
  std::array<std::uint8_t, 16> nonce{};
  crypto::random_bytes(nonce);
  up->key = crypto::base64(nonce);
  std::string host = ws.host;
  if (host.empty()) host = server.find(':') == std::string::npos ? server : "[" + server + "]";
  up->request = ws_upgrade_request(host, ws.path, ws.headers, up->key);
  Stream& stream = *up->lower;
  stream.async_write(asio::buffer(up->request), [up](std::error_code ec, std::size_t) mutable {
    if (ec) {
      up->fail("WebSocket upgrade failed: " + ec.message());
      return;
    }
    read_answer(std::move(up));
  });
}

}  // namespace orvalo::protocols
