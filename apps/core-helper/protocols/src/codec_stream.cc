/*
 * Runs a codec over a lower stream by keeping three buffers: wire bytes not yet decoded, plaintext
 * not yet handed out, and the encoded form of the write in progress. A read is served from the
 * plaintext if there is some, else wire bytes are fetched and decoded until there is plaintext, an
 * end or a failure. A write or a shutdown encodes into the one output buffer, which must stay
 * untouched until the lower write completes, so the two must not overlap.
 */
#include "codec_stream.h"

#include <cstring>

namespace orvalo::protocols {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

CodecStream::CodecStream(std::unique_ptr<Stream> lower, std::unique_ptr<Codec> codec,
                         crypto::Bytes pending)
    : lower_(std::move(lower)), codec_(std::move(codec)), wire_in_(std::move(pending)) {
  // `wire_length_` counts the valid bytes, as the vector itself is later grown as read space. A
  // failure here has no handler to go to, so it is kept for a later read.
  wire_length_ = wire_in_.size();
  if (wire_length_ > 0 && !decode_buffered()) failed_ = true;
}

bool CodecStream::decode_buffered() {
  const DecodeResult r = codec_->decode(crypto::ByteView(wire_in_.data(), wire_length_), plain_in_);
  if (r.failed) return false;
  if (r.consumed > 0) {
    // Moves the incomplete unit to the front, where the next decode expects it to start.
    std::memmove(wire_in_.data(), wire_in_.data() + r.consumed, wire_length_ - r.consumed);
    wire_length_ -= r.consumed;
  }
  if (r.end) ended_ = true;
  return true;
}

std::size_t CodecStream::take_plain(asio::mutable_buffer buffer) {
  const std::size_t n = std::min(buffer.size(), plain_in_.size() - plain_offset_);
  std::memcpy(buffer.data(), plain_in_.data() + plain_offset_, n);
  plain_offset_ += n;
  if (plain_offset_ == plain_in_.size()) {
    plain_in_.clear();
    plain_offset_ = 0;
  }
  return n;
}

void CodecStream::async_read_some(asio::mutable_buffer buffer, IoHandler handler) {
  // Plaintext already decoded goes out before a recorded failure or end is reported. The handler
  // is posted, so it does not run inside this call.
  if (buffer.size() == 0 || plain_offset_ < plain_in_.size() || ended_ || failed_) {
    std::error_code ec;
    std::size_t n = 0;
    if (buffer.size() == 0) {
    } else if (plain_offset_ < plain_in_.size()) {
      n = take_plain(buffer);
    } else if (failed_) {
      ec = ProtocolError::bad_data;
    } else {
      ec = asio::error::eof;
    }
    asio::post(get_executor(), [h = std::move(handler), ec, n]() mutable { h(ec, n); });
    return;
  }
  // Bypassing the codec is right only with no wire bytes held back; otherwise they would be
  // overtaken by newer ones.
  if (wire_length_ == 0 && codec_->transparent_decode()) {
    lower_->async_read_some(buffer, std::move(handler));
    return;
  }
  read_more(buffer, std::move(handler));
}

void CodecStream::read_more(asio::mutable_buffer buffer, IoHandler handler) {
  // Makes room for a full chunk behind the leftover: 100 bytes held need a buffer of 65636.
  if (wire_in_.size() < wire_length_ + kReadChunk) wire_in_.resize(wire_length_ + kReadChunk);
  lower_->async_read_some(
      asio::buffer(wire_in_.data() + wire_length_, kReadChunk),
      [this, buffer, h = std::move(handler)](std::error_code ec, std::size_t n) mutable {
        if (ec) {
          h(ec, 0);
          return;
        }
        wire_length_ += n;
        if (!decode_buffered()) {
          failed_ = true;
          h(ProtocolError::bad_data, 0);
          return;
        }
        if (plain_offset_ < plain_in_.size()) {
          h({}, take_plain(buffer));
        } else if (ended_) {
          h(asio::error::eof, 0);
        } else {
          // No complete unit yet, so read again rather than report zero bytes without an error.
          read_more(buffer, std::move(h));
        }
      });
}

void CodecStream::async_write(asio::const_buffer buffer, IoHandler handler) {
  // An empty write still goes to the codec, because it may have a header to send.
  if (buffer.size() > 0 && codec_->transparent_encode()) {
    lower_->async_write(buffer, std::move(handler));
    return;
  }
  wire_out_.clear();
  codec_->encode(crypto::ByteView(static_cast<const std::uint8_t*>(buffer.data()), buffer.size()),
                 wire_out_);
  const std::size_t size = buffer.size();
  if (wire_out_.empty()) {
    asio::post(get_executor(), [h = std::move(handler)]() mutable { h({}, 0); });
    return;
  }
  lower_->async_write(asio::buffer(wire_out_),
                      [h = std::move(handler), size](std::error_code ec, std::size_t) mutable {
                        h(ec, ec ? 0 : size);
                      });
}

void CodecStream::async_shutdown_send(DoneHandler handler) {
  wire_out_.clear();
  // A header still pending must go out before the end marker.
  codec_->encode({}, wire_out_);
  codec_->encode_end(wire_out_);
  if (wire_out_.empty()) {
    lower_->async_shutdown_send(std::move(handler));
    return;
  }
  lower_->async_write(asio::buffer(wire_out_),
                      [this, h = std::move(handler)](std::error_code ec, std::size_t) mutable {
                        if (ec) {
                          h(ec);
                          return;
                        }
                        lower_->async_shutdown_send(std::move(h));
                      });
}

}  // namespace orvalo::protocols
