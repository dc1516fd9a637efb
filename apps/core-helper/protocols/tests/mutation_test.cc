// Every decoder of node input against many mutated and random inputs, fed in
// random slices: nothing may crash, read out of bounds (run under the
// sanitizer build to see), loop without end, or hand out data after it
// refused the stream. Deterministic seeds, bounded counts.
#include "address.h"
#include "codec_stream.h"
#include "grpc_stream.h"
#include "ss_codec.h"
#include "vless_codec.h"
#include "vmess_codec.h"
#include "ws_codec.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>

namespace orvalo::protocols {
namespace {

using crypto::Bytes;

// Rounds of the codec test, each feeding five codecs and the address decoder. The HTTP/2 test has
// its own, smaller count.
constexpr int kRounds = 3000;

// Applies one to four edits to a copy, each working on the result of the one before. An earlier
// cut may have emptied it, so the cases guard against taking a remainder by zero.
Bytes mutate(const Bytes& valid, std::mt19937& rng) {
  Bytes out = valid;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 4) {
      case 0:
        // Flips a single bit of one byte.
        if (!out.empty()) out[rng() % out.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        // Cuts to a strictly shorter length, possibly zero.
        if (!out.empty()) out.resize(rng() % out.size());
        break;
      case 2:
        // Inserts one byte before an existing one, which shifts the lengths and tags behind it.
        out.insert(out.begin() + static_cast<long>(out.empty() ? 0 : rng() % out.size()),
                   static_cast<std::uint8_t>(rng()));
        break;
      default: {
        // Appends up to 63 random bytes, so that data follows a complete stream.
        Bytes noise(rng() % 64);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        out.insert(out.end(), noise.begin(), noise.end());
      }
    }
  }
  return out;
}

// Feeds `wire` in random slices; checks the DecodeResult contract.
void feed_checked(Codec& codec, const Bytes& wire, std::mt19937& rng) {
  Bytes buffer;
  Bytes plain;
  std::size_t pos = 0;
  while (pos < wire.size()) {
    // Slices of 1 to 300 bytes split headers and chunks at arbitrary places.
    const std::size_t n = std::min<std::size_t>(1 + rng() % 300, wire.size() - pos);
    buffer.insert(buffer.end(), wire.begin() + static_cast<long>(pos), wire.begin() + static_cast<long>(pos + n));
    pos += n;
    const DecodeResult r = codec.decode(buffer, plain);
    // Guards the erase below, which would run past the end of the buffer if a decoder claimed more
    // than it was given.
    ASSERT_LE(r.consumed, buffer.size());
    // A decoder that failed or reached its end must not be fed again, so the rest of the input is
    // dropped.
    if (r.failed || r.end) return;
    // Bytes not consumed stay in front and are offered again together with the next slice, as an
    // incomplete header needs.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(r.consumed));
  }
}

TEST(Mutation, StreamDecoders) {
  std::mt19937 rng(20261231);
  const auto uuid = *parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811");
  const auto cipher = *ss_cipher("chacha20-ietf-poly1305");
  const Bytes key = crypto::bytes_to_key("pw", 32);

  // Valid server streams to mutate.
  SsCodec ss_server(cipher, key, {}, std::nullopt, nullptr);
  Bytes ss_wire;
  ss_server.encode(Bytes(3000, 's'), ss_wire);

  const VmessKeys keys = VmessKeys::random();
  std::array<std::uint8_t, 16> response_iv{};
  // The response IV is the first 16 bytes of the 32 byte SHA-256 digest of the request's body IV.
  // The codecs below are built from the same `keys`, so they can open the unmutated stream.
  const Bytes iv_hash = crypto::sha256(keys.body_iv);
  std::copy_n(iv_hash.begin(), 16, response_iv.begin());
  const auto response_key = vmess_response_key(keys.body_key);
  Bytes vmess_wire = vmess_seal_response(response_key, response_iv, Bytes{keys.response_auth, 0, 0, 0});
  VmessCodec::Body body(VmessSecurity::aes_128_gcm, response_key, response_iv);
  body.seal(Bytes(2000, 'v'), vmess_wire);
  // An empty chunk marks the end of a VMess body.
  body.seal({}, vmess_wire);

  // Version 0, two bytes of addons (7, 7), then the payload "hello".
  const Bytes vless_wire = {0, 2, 7, 7, 'h', 'e', 'l', 'l', 'o'};
  // A binary frame with "hello", an empty ping, and a text frame that states its length of 4 in
  // the 16 bit extended form.
  const Bytes ws_wire = {0x82, 0x05, 'h', 'e', 'l', 'l', 'o', 0x89, 0x00, 0x81, 0x7e, 0x00, 0x04, 'a', 'b', 'c', 'd'};

  for (int round = 0; round < kRounds; ++round) {
    // Every tenth round, 300 in all, uses pure noise of up to 399 bytes instead of a mutated
    // stream.
    const bool random_only = round % 10 == 0;
    auto input = [&](const Bytes& valid) {
      if (!random_only) return mutate(valid, rng);
      Bytes noise(rng() % 400);
      for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
      return noise;
    };
    {
      // Codecs keep state between calls, so each round starts with a new one; a refusal in one
      // round must not affect the next.
      SsCodec codec(cipher, key, {}, std::nullopt, nullptr);
      feed_checked(codec, input(ss_wire), rng);
    }
    {
      VmessCodec codec(uuid, VmessSecurity::aes_128_gcm, Bytes{0, 80, 1, 127, 0, 0, 1}, keys, 1700000000);
      feed_checked(codec, input(vmess_wire), rng);
    }
    {
      // Gets the stream sealed with AES-GCM although it is set to no body encryption, so even a
      // valid header is followed by a body that does not fit.
      VmessCodec codec(uuid, VmessSecurity::none, Bytes{0, 80, 1, 127, 0, 0, 1}, keys, 1700000000, true);
      feed_checked(codec, input(vmess_wire), rng);
    }
    {
      VlessCodec codec({});
      feed_checked(codec, input(vless_wire), rng);
    }
    {
      WsCodec codec;
      feed_checked(codec, input(ws_wire), rng);
    }
    // A SOCKS address with a domain: type 3, length 4, "a.io", port 80.
    const Bytes address = input(Bytes{3, 4, 'a', '.', 'i', 'o', 0, 80});
    if (const auto decoded = decode_socks_address(address)) {
      ASSERT_LE(decoded->size, address.size());
    }
  }
}

// A lower stream that answers reads from a script and swallows writes.
class ScriptedStream final : public Stream {
 public:
  ScriptedStream(asio::io_context& io, std::deque<Bytes> script) : io_(io), script_(std::move(script)) {}
  asio::any_io_executor get_executor() override { return io_.get_executor(); }
  // Hands out at most one script entry per read. What does not fit the buffer stays at the front
  // for the next read. An exhausted script reads as end of stream, a closed stream as an aborted
  // operation.
  void async_read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    if (closed_ || script_.empty()) {
      // Completion is posted rather than called directly, so a caller that reads again from its
      // handler does not recurse deeper with each read.
      asio::post(io_, [h = std::move(handler), closed = closed_]() mutable {
        h(closed ? std::error_code(asio::error::operation_aborted) : std::error_code(asio::error::eof), 0);
      });
      return;
    }
    Bytes& front = script_.front();
    const std::size_t n = std::min(buffer.size(), front.size());
    std::memcpy(buffer.data(), front.data(), n);
    front.erase(front.begin(), front.begin() + static_cast<long>(n));
    if (front.empty()) script_.pop_front();
    asio::post(io_, [h = std::move(handler), n]() mutable { h({}, n); });
  }
  void async_write(asio::const_buffer buffer, IoHandler handler) override {
    asio::post(io_, [h = std::move(handler), n = buffer.size(), closed = closed_]() mutable {
      h(closed ? std::error_code(asio::error::operation_aborted) : std::error_code(), closed ? 0 : n);
    });
  }
  void async_shutdown_send(DoneHandler handler) override {
    asio::post(io_, [h = std::move(handler)]() mutable { h({}); });
  }
  void close() override { closed_ = true; }

 private:
  asio::io_context& io_;
  std::deque<Bytes> script_;
  bool closed_ = false;
};

// Puts the nine byte HTTP/2 header before the payload: 24 bit length, type, flags and 32 bit
// stream id, all big-endian. A payload of 300 bytes has the length bytes 0x00 0x01 0x2C.
Bytes frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const Bytes& payload) {
  Bytes out = {static_cast<std::uint8_t>(payload.size() >> 16), static_cast<std::uint8_t>(payload.size() >> 8),
               static_cast<std::uint8_t>(payload.size()), type, flags,
               static_cast<std::uint8_t>(stream >> 24), static_cast<std::uint8_t>(stream >> 16),
               static_cast<std::uint8_t>(stream >> 8), static_cast<std::uint8_t>(stream)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Reads the HTTP/2 stream until it ends; the bytes it handed out.
Bytes drain(const std::function<std::unique_ptr<Stream>(std::unique_ptr<Stream>)>& make, std::deque<Bytes> script,
            std::error_code& last) {
  asio::io_context io;
  auto stream = make(std::make_unique<ScriptedStream>(io, std::move(script)));
  Bytes out;
  std::array<std::uint8_t, 512> buffer{};
  // The handler starts the next read through this reference to `next`, so the function object has
  // to stay in place until run_for returns.
  std::function<void()> next = [&] {
    stream->async_read_some(asio::buffer(buffer), [&](std::error_code ec, std::size_t n) {
      if (ec) {
        // Written only when a read ends with an error; if the loop never ends, the caller's
        // previous value remains.
        last = ec;
        return;
      }
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
      next();
    });
  };
  next();
  io.run_for(std::chrono::seconds(5));
  // stopped() is true when the context ran out of work and false when the five seconds ran out
  // first, which would mean a loop without end.
  EXPECT_TRUE(io.stopped()) << "the read loop did not end";
  return out;
}

TEST(Mutation, Http2Answers) {
  const Bytes hunk = {0x0A, 5, 'h', 'e', 'l', 'l', 'o'};
  // The gRPC prefix: a compression flag of 0 and the big-endian message length, 7 here.
  Bytes message = {0, 0, 0, 0, static_cast<std::uint8_t>(hunk.size())};
  message.insert(message.end(), hunk.begin(), hunk.end());
  Bytes valid = frame(0x4, 0, 0, {0, 4, 0, 1, 0, 0});     // SETTINGS: INITIAL_WINDOW_SIZE 65536
  const Bytes headers = frame(0x1, 0x4, 1, {0x88});        // :status 200
  const Bytes data = frame(0x0, 0x1, 1, message);          // the Hunk, END_STREAM
  valid.insert(valid.end(), headers.begin(), headers.end());
  valid.insert(valid.end(), data.begin(), data.end());
  auto grpc = [](std::unique_ptr<Stream> lower) { return make_grpc_stream(std::move(lower), "h", "svc", false); };

  std::error_code last;
  // The unmutated answer has to decode fully first; otherwise the mutations below would start from
  // input that is refused anyway.
  EXPECT_EQ(drain(grpc, {valid}, last), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(last, asio::error::eof);

  // Refusals: a 404 answer, an oversized frame, a compressed message, a
  // Hunk whose length runs past its message.
  struct Case {
    const char* name;
    Bytes wire;
  };
  Bytes compressed = message;
  compressed[0] = 1;
  Bytes overlong = message;
  // Byte 6 is the Hunk's length, behind the five byte prefix and the field tag. It now claims 50
  // bytes where 5 follow.
  overlong[6] = 50;
  const Case refusals[] = {
      {"404", frame(0x1, 0x4, 1, {0x8d})},
      {"oversized frame", Bytes{0x01, 0x00, 0x00, 0x0, 0x0, 0, 0, 0, 1}},
      {"compressed", frame(0x0, 0, 1, compressed)},
      {"overlong hunk", frame(0x0, 0, 1, overlong)},
  };
  // A refusal must hand out no data and must end with bad_data, not with the end of stream that
  // the exhausted script would give.
  for (const auto& c : refusals) {
    const Bytes out = drain(grpc, {c.wire}, last);
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_EQ(last, ProtocolError::bad_data) << c.name;
  }

  std::mt19937 rng(7);
  auto h2 = [](std::unique_ptr<Stream> lower) { return make_h2_stream(std::move(lower), "h", "/p", true); };
  for (int round = 0; round < 500; ++round) {
    const Bytes wire = mutate(valid, rng);
    std::deque<Bytes> script;
    // Slices of 1 to 40 bytes split even the nine byte frame headers. A wire cut down to nothing
    // leaves an empty script, which reads as an immediate end of stream.
    for (std::size_t at = 0; at < wire.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 40, wire.size() - at);
      script.emplace_back(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + n));
      at += n;
    }
    // Alternates between the two stream kinds, 250 rounds each. The output is ignored, as a
    // mutation may still leave a valid answer; what is checked is that the read loop ends.
    drain(round % 2 ? grpc : h2, script, last);
  }
}

}  // namespace
}  // namespace orvalo::protocols
