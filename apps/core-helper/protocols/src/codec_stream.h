// A `Stream` made of a lower stream and a sans-IO `Codec`: writes are encoded
// and passed down whole, reads pull wire bytes from below until the codec
// yields plaintext. Owns the lower stream; same thread rules as `Stream`.
#pragma once

#include "codec.h"
#include "protocols/stream.h"

#include <memory>

namespace orvalo::protocols {

class CodecStream final : public Stream {
 public:
  // `pending` is wire data already read from `lower` (bytes that followed a
  // handshake answer), decoded before anything else is read.
  CodecStream(std::unique_ptr<Stream> lower, std::unique_ptr<Codec> codec,
              crypto::Bytes pending = {});

  asio::any_io_executor get_executor() override { return lower_->get_executor(); }
  void async_read_some(asio::mutable_buffer buffer, IoHandler handler) override;
  void async_write(asio::const_buffer buffer, IoHandler handler) override;
  void async_shutdown_send(DoneHandler handler) override;
  void close() override { lower_->close(); }

 private:
  // Decodes what is buffered; false when the codec refused the data.
  bool decode_buffered();
  std::size_t take_plain(asio::mutable_buffer buffer);
  void read_more(asio::mutable_buffer buffer, IoHandler handler);

  std::unique_ptr<Stream> lower_;
  std::unique_ptr<Codec> codec_;
  crypto::Bytes wire_in_;
  std::size_t wire_length_ = 0;
  crypto::Bytes plain_in_;
  std::size_t plain_offset_ = 0;
  crypto::Bytes wire_out_;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace orvalo::protocols
