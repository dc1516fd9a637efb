/*
 * Runs the node protocol decoders on fuzz input in memory, without sockets or threads. Each entry
 * spends its first bytes on control values such as the piece size, and takes the rest as wire
 * bytes or plaintext. The WebSocket, VLESS and Trojan decoders read the same bytes whole and in
 * pieces, and the results are compared. The Shadowsocks and VMess entries first seal the plaintext
 * with a sending codec, change at most one byte and decode the result, then also decode the raw
 * input. A broken property aborts.
 */
#include "fuzz/entries/protocol_entries.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "address.h"
#include "codec.h"
#include "crypto.h"
#include "ss_codec.h"
#include "trojan_codec.h"
#include "vless_codec.h"
#include "vmess_codec.h"
#include "ws_codec.h"

namespace orvalo::fuzz {
namespace {

using protocols::Codec;
using protocols::crypto::Bytes;
using protocols::crypto::ByteView;

[[noreturn]] void broken(const char* property) {
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

// The input, read front to back: control bytes first, the rest as payload.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  // An exhausted input yields zeros, so a short input still runs, with zero for the control values
  // it lacks, instead of being refused.
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  ByteView rest() const { return {data, size}; }
};

// `plain` keeps whatever was decoded before a failure or an end, so the flags have to be looked at
// before it is compared.
struct Decoded {
  Bytes plain;
  bool failed = false;
  bool end = false;
};

// Feeds `wire` to `codec` in pieces of `piece` bytes the way CodecStream
// does: unconsumed bytes wait for the next piece.
Decoded feed(Codec& codec, ByteView wire, std::size_t piece) {
  Decoded out;
  Bytes pending;
  // `piece` must be at least 1 or the loop would not advance; the entries add 1 to a byte for that
  // reason. A wire of 10 bytes with a piece of 4 arrives as 4, 4 and 2.
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    const std::size_t n = std::min(piece, wire.size() - at);
    pending.insert(pending.end(), wire.begin() + static_cast<std::ptrdiff_t>(at),
                   wire.begin() + static_cast<std::ptrdiff_t>(at + n));
    auto result = codec.decode(pending, out.plain);
    // Has to come before the erase below, where a count beyond the end of `pending` would form an
    // invalid iterator.
    if (result.consumed > pending.size()) broken("a decoder consumes no more than it was given");
    if (result.failed) {
      out.failed = true;
      return out;
    }
    // Only the consumed front is dropped: if 2 of 5 pending bytes were used, the other 3 stand
    // ahead of the next piece.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(result.consumed));
    if (result.end) {
      out.end = true;
      return out;
    }
  }
  return out;
}

// Decoding in pieces and decoding the whole agree where neither failed.
template <typename Make>
void compare_pieces(Make make, ByteView wire, std::size_t piece) {
  // Decoders keep state between calls, so each run needs a fresh codec of its own.
  auto whole_codec = make();
  auto pieces_codec = make();
  Decoded whole = feed(*whole_codec, wire, wire.empty() ? 1 : wire.size());
  Decoded pieces = feed(*pieces_codec, wire, piece);
  // The plaintexts are compared only when neither run failed and both agree about the end, since
  // how much comes out before a failure can depend on the piece size.
  if (whole.failed || pieces.failed || whole.end != pieces.end) return;
  // The whole may have decoded a unit the pieces have not completed yet only
  // if the pieces stopped early; with every byte given, they must agree.
  if (whole.plain != pieces.plain) broken("decoding in pieces gives what decoding the whole gives");
}

// Damages one byte of `wire` when `at` falls inside it.
void damage(Bytes& wire, std::uint16_t at, std::uint8_t with) {
  // An XOR with 0 would change nothing, so 0 is replaced by 1 (0x41 becomes 0x40). Callers rely on
  // this: whenever `at` is inside the wire, the wire really differs from what was sealed.
  if (at < wire.size()) wire[at] ^= (with == 0 ? 1 : with);
}

Bytes socks_address() {
  Bytes address;
  protocols::encode_address({"example.test", 443}, protocols::AddressStyle::socks, address);
  return address;
}

}  // namespace

int ws_frames_one(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  // Gives 1 to 256, so never the zero that feed cannot take.
  const std::size_t piece = 1 + in.byte();
  compare_pieces([] { return std::make_unique<protocols::WsCodec>(); }, in.rest(), piece);
  // rest() does not advance the reader, so these are the same bytes again, now read as the HTTP
  // answer to an upgrade.
  const std::string head(reinterpret_cast<const char*>(in.data), in.size);
  (void)protocols::ws_check_answer(head, "dGhlIHNhbXBsZSBub25jZQ==");
  return 0;
}

int vless_answer_one(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::size_t piece = 1 + in.byte();
  const auto uuid = protocols::parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811");
  if (!uuid) broken("the fixed user id parses");
  Bytes address;
  protocols::encode_address({"example.test", 443}, protocols::AddressStyle::vmess, address);
  // The header belongs to the client's sending side; the codec is built with it, though only its
  // decoding is exercised here.
  const Bytes header = protocols::vless_header(*uuid, 1, address);
  compare_pieces([&] { return std::make_unique<protocols::VlessCodec>(header); }, in.rest(), piece);
  (void)protocols::parse_uuid(std::string_view(reinterpret_cast<const char*>(in.data), in.size));
  return 0;
}

int socks_address_one(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::size_t piece = 1 + in.byte();
  if (auto decoded = protocols::decode_socks_address(in.rest())) {
    // A size of 0 would leave a caller that steps over addresses standing still, and one above the
    // input would send it past the end.
    if (decoded->size == 0 || decoded->size > in.size) broken("an address takes bytes of its input");
    Bytes again;
    // Encoding may refuse the target, and then there is nothing to compare. Host and port are
    // compared, not bytes, so a different wire form of the same target passes.
    if (protocols::encode_address(decoded->target, protocols::AddressStyle::socks, again)) {
      auto reread = protocols::decode_socks_address(again);
      if (!reread || reread->target.host != decoded->target.host || reread->target.port != decoded->target.port) {
        broken("an address reads back from its own encoding");
      }
    }
  }
  const Bytes header = protocols::trojan_header("password", 1, socks_address());
  compare_pieces([&] { return std::make_unique<protocols::TrojanCodec>(header); }, in.rest(), piece);
  return 0;
}

int shadowsocks_one(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::uint8_t choice = in.byte();
  const std::size_t piece = 1 + in.byte();
  const std::uint16_t at = in.u16();
  const std::uint8_t with = in.byte();
  static const char* const kCiphers[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};
  const auto cipher = protocols::ss_cipher(kCiphers[choice % 3]);
  if (!cipher) broken("the cipher names are known");
  const Bytes key(cipher->key_size, 0x5A);
  const ByteView plain = in.rest();

  // The server's side of the stream, sealed by a peer codec, in chunks the
  // input chooses (the choice byte's high bits).
  protocols::SsCodec server(*cipher, key, {}, Bytes(cipher->key_size, 0x11), nullptr);
  Bytes wire;
  // For a choice byte of 9 the cipher is index 0 (9 % 3) and the chunk 1 + 2 * 97 = 195 bytes. The
  // largest chunk is 1 + 63 * 97 = 6112.
  const std::size_t chunk = 1 + (choice >> 2) * 97;
  for (std::size_t off = 0; off < plain.size(); off += chunk) {
    server.encode(plain.subspan(off, std::min(chunk, plain.size() - off)), wire);
  }
  // The same bound as in damage(), so it tells beforehand whether a byte will change. An empty
  // plaintext seals nothing, the wire stays empty, and every `at` then counts as intact.
  const bool intact = at >= wire.size();
  damage(wire, at, with);
  protocols::SsCodec client(*cipher, key, socks_address(), std::nullopt, nullptr);
  Decoded got = feed(client, wire, piece);
  // The four-iterator std::equal compares lengths too, so a stream that loses its tail fails as
  // well.
  if (intact && (got.failed || !std::equal(got.plain.begin(), got.plain.end(), plain.begin(), plain.end()))) {
    broken("an intact Shadowsocks stream decodes to its plaintext");
  }
  // Damage need not show as a failure, as a decoder may still be waiting for bytes; what must hold
  // is that it never gives more than was sealed.
  if (!intact && !got.failed && got.plain.size() > plain.size()) broken("a damaged stream yields no extra bytes");

  // The raw input as a stream and as a UDP packet.
  protocols::SsCodec raw(*cipher, key, socks_address(), std::nullopt, nullptr);
  (void)feed(raw, plain, piece);
  Bytes packet = protocols::ss_seal_packet(*cipher, key, socks_address(), plain);
  // Worked out anew because the packet has its own length: the same `at` can miss the stream and
  // hit the packet, or the reverse.
  const bool packet_intact = at >= packet.size();
  damage(packet, at, with);
  auto opened = protocols::ss_open_packet(*cipher, key, packet);
  // Checked in both directions: a changed byte anywhere in the packet must make the opening fail,
  // and an unchanged packet must open.
  if (opened.has_value() != packet_intact) broken("a UDP packet authenticates exactly when it is intact");
  if (opened) (void)protocols::decode_socks_address(*opened);
  (void)protocols::ss_open_packet(*cipher, key, plain);
  return 0;
}

int vmess_body_one(const std::uint8_t* data, std::size_t size) {
  using protocols::VmessSecurity;
  Reader in{data, size};
  const std::uint8_t choice = in.byte();
  const std::size_t piece = 1 + in.byte();
  const std::uint16_t at = in.u16();
  const std::uint8_t with = in.byte();
  static const VmessSecurity kKinds[] = {VmessSecurity::none, VmessSecurity::aes_128_gcm,
                                         VmessSecurity::chacha20_poly1305};
  const VmessSecurity security = kKinds[choice % 3];
  // Bit 2 sets the framing and the bits above it the chunk size. A choice of 12 gives kind 0 (12 %
  // 3), framing on and chunks of 1 + 1 * 211 = 212 bytes.
  const bool framed = (choice & 4) != 0;
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 16> iv{};
  key.fill(0x21);
  iv.fill(0x42);
  const ByteView plain = in.rest();

  // Chunks sealed by the sending side, then damaged at one byte.
  protocols::VmessCodec::Body sender(security, key, iv);
  Bytes wire;
  const std::size_t chunk = 1 + (choice >> 3) * 211;
  for (std::size_t off = 0; off < plain.size(); off += chunk) {
    sender.seal(plain.subspan(off, std::min(chunk, plain.size() - off)), wire);
  }
  const bool intact = at >= wire.size();
  damage(wire, at, with);
  protocols::VmessCodec::Body receiver(security, key, iv);
  Bytes got;
  Bytes pending;
  bool failed = false;
  // The same loop as feed(), written out because Body::open also takes the framing flag and is not
  // a Codec.
  for (std::size_t off = 0; off < wire.size() && !failed; off += piece) {
    const std::size_t n = std::min(piece, wire.size() - off);
    pending.insert(pending.end(), wire.begin() + static_cast<std::ptrdiff_t>(off),
                   wire.begin() + static_cast<std::ptrdiff_t>(off + n));
    auto result = receiver.open(pending, got, framed);
    if (result.consumed > pending.size()) broken("a VMess body consumes no more than it was given");
    failed = result.failed;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(result.consumed));
    if (result.end) break;
  }
  // seal() is not told about framing, so with `framed` set the receiver may read the bytes
  // differently and equality is not asked for. Nothing is claimed about damaged output either:
  // VmessSecurity::none has no tag that would reveal the change.
  if (intact && !framed && (failed || !std::equal(got.begin(), got.end(), plain.begin(), plain.end()))) {
    broken("intact VMess chunks decode to their plaintext");
  }

  // The raw input as chunks from the server.
  protocols::VmessCodec::Body raw(security, key, iv);
  Bytes ignored;
  (void)raw.open(plain, ignored, framed);
  return 0;
}

}  // namespace orvalo::fuzz
