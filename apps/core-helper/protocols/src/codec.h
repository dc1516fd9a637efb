// The sans-IO contract every protocol layer implements: plaintext in, wire
// bytes out, and the reverse, with no sockets involved, so each protocol is
// tested byte for byte and `CodecStream` does the asynchronous plumbing once.
// A codec is owned by one stream and used from its executor only.
#pragma once

#include "crypto.h"

#include <cstddef>

namespace orvalo::protocols {

struct DecodeResult {
  std::size_t consumed = 0;  // wire bytes used; the rest waits for more input
  bool failed = false;       // authentication or framing failure: drop the connection
  bool end = false;          // the peer's in-band end-of-stream marker was read
};

class Codec {
 public:
  virtual ~Codec() = default;
  // Appends the wire form of `plain` to `wire`. The first call also emits the
  // request header; an empty `plain` emits only a header still pending, so the
  // connector can send it before any data exists.
  virtual void encode(crypto::ByteView plain, crypto::Bytes& wire) = 0;
  // Appends the protocol's end-of-stream marker, where it has one.
  virtual void encode_end(crypto::Bytes& wire) { (void)wire; }
  // Decodes as much of `wire` as forms complete units; plaintext is appended.
  virtual DecodeResult decode(crypto::ByteView wire, crypto::Bytes& plain) = 0;
  // True once encoding, or decoding, has become the identity (Trojan and
  // VLESS after their headers), so the stream can skip the codec's copies.
  virtual bool transparent_encode() const { return false; }
  virtual bool transparent_decode() const { return false; }
};

}  // namespace orvalo::protocols
