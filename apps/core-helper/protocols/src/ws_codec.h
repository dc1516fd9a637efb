// WebSocket client framing (RFC 6455): the upgrade request and the check of
// its answer, and binary frames, masked towards the server. Frames from the
// server are read as a stream (a large frame is passed on as it arrives).
// Pings are not answered: the proxy servers we speak to do not send them, and
// the connection's own idle limits apply instead. Pure byte transforms.
#pragma once

#include "codec.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalo::protocols {

std::string ws_upgrade_request(const std::string& host, const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& key);
std::string ws_accept_for(const std::string& key);

// Checks a complete answer head (up to and including the blank line): status
// 101 and the right Sec-WebSocket-Accept. An empty string when accepted,
// otherwise the reason.
std::string ws_check_answer(const std::string& head, const std::string& key);

class WsCodec final : public Codec {
 public:
  void encode(crypto::ByteView plain, crypto::Bytes& wire) override;
  void encode_end(crypto::Bytes& wire) override;
  DecodeResult decode(crypto::ByteView wire, crypto::Bytes& plain) override;

 private:
  void frame(std::uint8_t opcode, crypto::ByteView payload, crypto::Bytes& wire);

  std::uint64_t remaining_ = 0;    // payload bytes left in the current frame
  bool data_frame_ = false;        // whether the current frame carries data
  std::array<std::uint8_t, 4> mask_{};
  bool masked_ = false;
  std::uint64_t mask_offset_ = 0;
};

}  // namespace orvalo::protocols
