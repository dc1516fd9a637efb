// Byte-level tests of the sans-IO codecs. Fixed vectors were computed with
// an independent implementation (Python's `cryptography` and `hashlib`); the
// real peers are exercised by the interop tests.
#include "address.h"
#include "crypto.h"
#include "ss_codec.h"
#include "trojan_codec.h"
#include "vless_codec.h"
#include "vmess_codec.h"
#include "ws_codec.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace orvalo::protocols {
namespace {

using crypto::Bytes;

// Takes two digits at a time, so "0100" gives the bytes 1 and 0. A lone digit at the end is
// dropped without notice, and `std::stoi` throws if a pair does not start with a hex digit.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Feeds `wire` to `codec` in pieces of `step` bytes, as a socket would.
DecodeResult feed(Codec& codec, const Bytes& wire, std::size_t step, Bytes& plain) {
  // Holds the bytes the codec has not consumed yet, as a connection's read buffer would. A codec
  // that needs more input reports fewer bytes consumed and sees the rest again, in front of the
  // next piece.
  Bytes buffer;
  DecodeResult last;
  for (std::size_t pos = 0; pos < wire.size(); pos += step) {
    const std::size_t n = std::min(step, wire.size() - pos);
    buffer.insert(buffer.end(), wire.begin() + pos, wire.begin() + pos + n);
    last = codec.decode(buffer, plain);
    // On failure or end of stream the result is returned untouched, so `consumed` then counts from
    // the start of the current buffer. Only the normal return at the bottom changes it to the
    // total over the whole wire.
    if (last.failed || last.end) return last;
    buffer.erase(buffer.begin(), buffer.begin() + last.consumed);
  }
  last.consumed = wire.size() - buffer.size();
  return last;
}

TEST(Crypto, KnownDigestsAndDerivations) {
  // These nine digits are the customary check input for CRC-32, with this well-known result.
  EXPECT_EQ(crypto::crc32(crypto::view("123456789")), 0xCBF43926u);
  EXPECT_EQ(crypto::fnv1a32(crypto::view("a")), 0xe40c292cu);
  // A 16-byte key needs a single MD5 round, so the expected value is simply the MD5 of "foobar".
  EXPECT_EQ(crypto::to_hex(crypto::bytes_to_key("foobar", 16)), "3858f62230ac3c915f300c664312c63f");
  // RFC 5869, test case 4 (HKDF with SHA-1).
  const Bytes okm = crypto::hkdf_sha1(from_hex("0b0b0b0b0b0b0b0b0b0b0b"), from_hex("000102030405060708090a0b0c"),
                                      from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  // SHA-1 gives 20 bytes a round, so 42 bytes take three rounds, the last cut to 2 bytes. That
  // covers both the chaining of rounds and the truncation.
  EXPECT_EQ(crypto::to_hex(okm),
            "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896");
  // The sample key from the WebSocket standard joined to the protocol's fixed GUID. The WebSocket
  // upgrade test below uses the same key and expects this same accept value.
  EXPECT_EQ(crypto::base64(crypto::sha1(crypto::view("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11"))),
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Crypto, ShakeStreamKeepsItsPrefixWhenItGrows) {
  crypto::Shake128Stream a(crypto::view("seed"));
  crypto::Shake128Stream b(crypto::view("seed"));
  std::vector<std::uint16_t> first;
  for (int i = 0; i < 5000; ++i) first.push_back(a.next_u16());  // crosses two regrowths
  // Both streams start from the same seed, so draw i must be equal in both. The first was read to
  // its end before the second began, so the two must not share a position.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(b.next_u16(), first[i]) << i;
}

TEST(Crypto, AeadRejectsTamperedCiphertext) {
  for (auto kind : {crypto::AeadKind::aes_128_gcm, crypto::AeadKind::aes_192_gcm, crypto::AeadKind::aes_256_gcm,
                    crypto::AeadKind::chacha20_poly1305}) {
    crypto::Aead aead(kind, Bytes(crypto::key_size(kind), 7));
    const Bytes nonce(12, 1);
    Bytes sealed;
    aead.seal(nonce, bytes("payload"), {}, sealed);
    // `open` receives only a raw pointer, so the caller must provide room for the plaintext: the
    // sealed size less the 16-byte tag, here 23 - 16 = 7.
    Bytes plain(7);
    EXPECT_TRUE(aead.open(nonce, sealed, {}, plain.data()));
    EXPECT_EQ(plain, bytes("payload"));
    // Index 3 lies among the 7 encrypted bytes, ahead of the tag. Key and nonce stay the same, so
    // the flipped bit alone must make `open` fail.
    sealed[3] ^= 1;
    EXPECT_FALSE(aead.open(nonce, sealed, {}, plain.data()));
  }
}

TEST(Address, WireForms) {
  // The two styles differ in order and in type numbers. The socks form is type, address, port; the
  // vmess form is port, type, address. IPv6 is type 4 in the first and 3 in the second, a domain 3
  // and 2. For a.io:8080 the socks form is 03, length 04, the four letters, then 1f90, which is
  // 8080 in big-endian order.
  struct Case {
    Target target;
    AddressStyle style;
    std::string hex;
  } cases[] = {
      {{"127.0.0.1", 80}, AddressStyle::socks, "017f0000010050"},
      {{"127.0.0.1", 80}, AddressStyle::vmess, "0050017f000001"},
      {{"::1", 443}, AddressStyle::socks, "040000000000000000000000000000000101bb"},
      {{"::1", 443}, AddressStyle::vmess, "01bb0300000000000000000000000000000001"},
      {{"a.io", 8080}, AddressStyle::socks, "0304612e696f1f90"},
      {{"a.io", 8080}, AddressStyle::vmess, "1f900204612e696f"},
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(encode_address(c.target, c.style, out));
    EXPECT_EQ(crypto::to_hex(out), c.hex) << c.target.host;
    if (c.style == AddressStyle::socks) {
      const auto back = decode_socks_address(out);
      ASSERT_TRUE(back);
      // `size` tells a caller how many bytes the address took and so where the data behind it
      // begins.
      EXPECT_EQ(back->size, out.size());
      EXPECT_EQ(back->target.port, c.target.port);
    }
  }
  Bytes out;
  // A domain's length is stored in one byte, so 255 is the longest that fits; 256 must be refused,
  // not wrapped to 0.
  EXPECT_FALSE(encode_address({std::string(256, 'a'), 1}, AddressStyle::socks, out));
  // The length byte promises 4 letters and a port, but only 3 letters follow.
  EXPECT_FALSE(decode_socks_address(from_hex("0304612e69")));  // truncated
  EXPECT_FALSE(decode_socks_address(from_hex("0900")));        // unknown type
}

TEST(Shadowsocks, FirstChunksMatchAnIndependentEncoder) {
  Bytes address;
  ASSERT_TRUE(encode_address({"localhost", 80}, AddressStyle::socks, address));
  const auto cipher = *ss_cipher("aes-128-gcm");
  // A fixed salt makes the output repeatable, so it can be compared with a stored vector. Where
  // the other tests pass `std::nullopt`, the codec provides its own.
  Bytes salt(16);
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i);
  SsCodec codec(cipher, crypto::bytes_to_key("secret", 16), address, salt, nullptr);
  Bytes wire;
  // The first `encode` writes the salt, then the address and the data as separate chunks. A chunk
  // is a sealed 2-byte length (18 bytes) and a sealed payload: 16 + (18 + 13 + 16) + (18 + 5 + 16)
  // = 102 bytes, the length of the vector below.
  codec.encode(bytes("hello"), wire);
  EXPECT_EQ(crypto::to_hex(wire),
            "000102030405060708090a0b0c0d0e0f655528c16074b6cce39a7178a14d331cbf8a0fca8516e086383c99a5"
            "ed3af5c762d2918de80d9e67d146c5f1fb6862be51e1761592878d9ec640e1eb40845d4340aaeffed65fa75d"
            "8db829fbe17acecf59bff70eb692");
}

class ShadowsocksRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(ShadowsocksRoundTrip, DecodesWhatTheOtherSideEncodesInAnySlicing) {
  const auto cipher = *ss_cipher(GetParam());
  const Bytes key = crypto::bytes_to_key("pw", cipher.key_size);
  // 100000 bytes exceed the 16383-byte chunk limit and need at least seven chunks, so sender and
  // receiver must advance their nonces in step.
  Bytes payload(100000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  SsCodec sender(cipher, key, bytes("HDR"), std::nullopt, nullptr);
  Bytes wire;
  sender.encode(payload, wire);
  // The second call continues the same stream: the salt and "HDR" must not be sent again, which is
  // why `expected` holds the header once.
  sender.encode(bytes("tail"), wire);
  // Steps of 1 and 17 cut through salts, lengths and tags, so the receiver must cope with any
  // partial field; the last step delivers everything at once.
  for (std::size_t step : {1ul, 17ul, 4096ul, wire.size()}) {
    // Each slicing needs a new receiver because the codec keeps its subkey and nonce position.
    // There is no salt filter here: the same wire is decoded repeatedly, and a shared filter would
    // refuse it the second time.
    SsCodec receiver(cipher, key, {}, std::nullopt, nullptr);
    Bytes plain;
    const DecodeResult r = feed(receiver, wire, step, plain);
    ASSERT_FALSE(r.failed) << step;
    Bytes expected = bytes("HDR");
    expected.insert(expected.end(), payload.begin(), payload.end());
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(plain, expected) << step;
  }
  // Any flipped bit, in a length or a payload, ends the stream.
  for (std::size_t at : {cipher.key_size + 1, cipher.key_size + 20, wire.size() - 1}) {
    Bytes bad = wire;
    // The salt is as long as the key for these ciphers. Offset key_size + 1 therefore hits the
    // sealed length, key_size + 20 lies past its 18 bytes in the first payload, and the last byte
    // belongs to the final tag.
    bad[at] ^= 0x40;
    SsCodec receiver(cipher, key, {}, std::nullopt, nullptr);
    Bytes plain;
    EXPECT_TRUE(receiver.decode(bad, plain).failed) << at;
  }
  // The salt still reads normally, but the subkey derived from it differs, so the tag of the first
  // length already fails.
  SsCodec wrong_key(cipher, crypto::bytes_to_key("other", cipher.key_size), {}, std::nullopt, nullptr);
  Bytes plain;
  EXPECT_TRUE(wrong_key.decode(wire, plain).failed);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ShadowsocksRoundTrip,
                         testing::Values("aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"));

TEST(Shadowsocks, RefusesAnOversizedLength) {
  const auto cipher = *ss_cipher("aes-128-gcm");
  const Bytes key = crypto::bytes_to_key("pw", 16);
  const Bytes salt(16, 9);
  // The length is sealed by hand with the right subkey and the stream's first nonce, so it
  // authenticates. Only the range check is left to refuse it.
  crypto::Aead aead(cipher.kind, ss_subkey(key, salt));
  Bytes wire = salt;
  const std::uint8_t length[2] = {0x40, 0x00};  // 0x4000 > 0x3FFF
  // Appends to the salt already in `wire`, giving 16 + 2 + 16 = 34 bytes with no payload behind
  // them. A decoder that accepted the length would wait for more input and not report a failure.
  aead.seal(Bytes(12, 0), length, {}, wire);
  SsCodec receiver(cipher, key, {}, std::nullopt, nullptr);
  Bytes plain;
  EXPECT_TRUE(receiver.decode(wire, plain).failed);
}

TEST(Shadowsocks, ReplayedAndReflectedStreamsAreRefused) {
  const auto cipher = *ss_cipher("aes-256-gcm");
  const Bytes key = crypto::bytes_to_key("pw", 32);
  // Holds up to 8 salts and is shared by the codecs below, as it would be by several connections.
  // The server side passes no filter, so its own salt is unknown here until the answer is decoded.
  SaltFilter filter(8);
  SsCodec server(cipher, key, {}, std::nullopt, nullptr);
  Bytes answer;
  server.encode(bytes("answer"), answer);

  // Decoding the answer for the first time records its salt in the filter, and that is what makes
  // the second decoding of the same bytes fail.
  SsCodec first(cipher, key, {}, std::nullopt, &filter);
  Bytes plain;
  EXPECT_FALSE(first.decode(answer, plain).failed);
  EXPECT_EQ(plain, bytes("answer"));
  SsCodec replayed(cipher, key, {}, std::nullopt, &filter);
  EXPECT_TRUE(replayed.decode(answer, plain).failed);

  // Our own request sent back at us carries our salt.
  SsCodec client(cipher, key, bytes("HDR"), std::nullopt, &filter);
  Bytes request;
  // Encoding with a filter records the client's own salt too, so a codec that receives this
  // request back finds the salt already known.
  client.encode(bytes("question"), request);
  SsCodec reflected(cipher, key, {}, std::nullopt, &filter);
  EXPECT_TRUE(reflected.decode(request, plain).failed);

  // The filter is bounded: the oldest salts are forgotten.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(filter.add(Bytes(32, static_cast<std::uint8_t>(i))));
  // The eight salts just added fill the filter and push out the earlier ones, so the same answer
  // is accepted again. Replay detection reaches back only as far as the filter's capacity.
  SsCodec later(cipher, key, {}, std::nullopt, &filter);
  EXPECT_FALSE(later.decode(answer, plain).failed);
}

TEST(Shadowsocks, UdpPacketsRoundTripAndRejectTampering) {
  const auto cipher = *ss_cipher("chacha20-ietf-poly1305");
  const Bytes key = crypto::bytes_to_key("pw", 32);
  // A datagram stands alone: its own salt, then the address and data sealed together with no
  // length field. Here that is 32 + 7 + 5 + 16 = 60 bytes.
  const Bytes packet = ss_seal_packet(cipher, key, from_hex("017f0000010035"), bytes("query"));
  const auto plain = ss_open_packet(cipher, key, packet);
  ASSERT_TRUE(plain);
  // Opening returns address and data in one buffer; the caller still has to decode the address to
  // find where the data starts.
  EXPECT_EQ(crypto::to_hex(*plain), "017f0000010035" + crypto::to_hex(bytes("query")));
  Bytes bad = packet;
  bad.back() ^= 1;
  EXPECT_FALSE(ss_open_packet(cipher, key, bad));
  // 20 bytes are fewer than the 32-byte salt alone, so the size has to be checked before the
  // packet is split.
  EXPECT_FALSE(ss_open_packet(cipher, key, Bytes(20, 0)));
}

TEST(Trojan, HeaderLayout) {
  const Bytes header = trojan_header("password", 1, from_hex("017f0000010050"));
  const std::string text(header.begin(), header.end());
  // The password travels as the hex text of its SHA-224 digest: 28 bytes make 56 characters.
  EXPECT_EQ(text.substr(0, 56), crypto::to_hex(crypto::sha224(crypto::view("password"))));
  // After the digest come CR LF, the command byte 01, the address in socks form and a closing CR
  // LF.
  EXPECT_EQ(crypto::to_hex(Bytes(header.begin() + 56, header.end())), "0d0a01017f00000100500d0a");
}

TEST(Vless, HeaderAndAnswer) {
  const auto uuid = parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(parse_uuid("b831381d63244d53ad4f8cda48b30811"), uuid);
  // One digit short, 31 instead of 32. The next case has the right length but ends in a letter
  // that is not hex.
  EXPECT_FALSE(parse_uuid("b831381d-6324-4d53-ad4f-8cda48b3081"));
  EXPECT_FALSE(parse_uuid("b831381d-6324-4d53-ad4f-8cda48b3081x"));
  // Version 0, the 16 uuid bytes, an add-ons length of 0, the command, then the address with its
  // port first.
  EXPECT_EQ(crypto::to_hex(vless_header(*uuid, 1, from_hex("0050017f000001"))),
            "00b831381d63244d53ad4f8cda48b30811" "00" "01" "0050017f000001");

  VlessCodec codec({});
  Bytes plain;
  DecodeResult r = codec.decode(from_hex("00"), plain);
  EXPECT_EQ(r.consumed, 0u);  // waits for the add-ons length
  // Nothing was consumed before, so the version byte is passed in again. Version 00, add-ons
  // length 02, the two skipped bytes aabb and the data 6869 make 6 bytes, of which only "hi"
  // reaches `plain`.
  r = codec.decode(from_hex("0002aabb6869"), plain);
  EXPECT_EQ(r.consumed, 6u);
  EXPECT_EQ(plain, bytes("hi"));
  // The version is checked at the start of a stream, so this needs a codec that has not yet passed
  // its header.
  VlessCodec wrong_version({});
  EXPECT_TRUE(wrong_version.decode(from_hex("0100"), plain).failed);
}

TEST(Vmess, KdfAndKeysMatchAnIndependentImplementation) {
  // With an empty path only the base hash is applied; the next check adds two labels, whose order
  // matters because each one wraps another layer around the hash.
  EXPECT_EQ(crypto::to_hex(vmess_kdf(crypto::view("key"), {})),
            "385e28ac08671660f62ac976f5e64a31827aea172eff77cb2b046c52de9c08b0");
  EXPECT_EQ(crypto::to_hex(vmess_kdf(crypto::view("key"),
                                     {crypto::view("AES Auth ID Encryption"), crypto::view("second")})),
            "a0be2395142fcecb77865ce6673b41e1d739ed77d14581b7854938cc52a77a40");
  const auto uuid = *parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811");
  EXPECT_EQ(crypto::to_hex(vmess_cmd_key(uuid)), "b50d916ac0cec067981af8e5f38a758f");
}

TEST(Vmess, AuthIdDecryptsToTimeAndChecksum) {
  const auto cmd_key = vmess_cmd_key(*parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811"));
  const auto id = vmess_auth_id(cmd_key, 1700000000, 0x01020304);
  // Decrypt with OpenSSL directly to see the plaintext block.
  const Bytes key = [&] {
    // The KDF gives 32 bytes, but AES-128 takes 16, so only the first half serves as the key.
    Bytes k = vmess_kdf(cmd_key, {crypto::view("AES Auth ID Encryption")});
    k.resize(16);
    return k;
  }();
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // With padding on, OpenSSL would hold back the last block during the update call, and `block`
  // would stay zero.
  EVP_CIPHER_CTX_set_padding(c, 0);
  std::array<std::uint8_t, 16> block{};
  int n = 0;
  EVP_DecryptUpdate(c, block.data(), &n, id.data(), 16);
  EVP_CIPHER_CTX_free(c);
  // Eight bytes of big-endian time, then the four random bytes: 1700000000 is 0x6553f100.
  EXPECT_EQ(crypto::to_hex(crypto::ByteView(block).first(12)), "000000006553f10001020304");
  const std::uint32_t crc = crypto::crc32(crypto::ByteView(block).first(12));
  // The checksum covers the first 12 bytes and is stored big-endian, so its top byte is at 12 and
  // its lowest at 15.
  EXPECT_EQ(block[12], crc >> 24);
  EXPECT_EQ(block[15], crc & 0xFF);
}

class VmessBody : public testing::TestWithParam<VmessSecurity> {};

TEST_P(VmessBody, ResponseAndChunksDecodeAndEndMarkerIsSeen) {
  const auto uuid = *parse_uuid("b831381d-6324-4d53-ad4f-8cda48b30811");
  // Every codec in this test and the imitated server must use these same keys, because the
  // response key, its IV and the expected auth byte all come from them.
  VmessKeys keys = VmessKeys::random();
  VmessCodec codec(uuid, GetParam(), from_hex("0050017f000001"), keys, 1700000000);
  Bytes request;
  codec.encode({}, request);
  // 16 bytes of auth id, 18 of sealed length and 8 of nonce come before the sealed header, so a
  // complete request must be longer than their sum.
  EXPECT_GT(request.size(), 16u + 18u + 8u);

  // Play the server: response header, then body chunks under its keys.
  const auto response_key = vmess_response_key(keys.body_key);
  std::array<std::uint8_t, 16> response_iv{};
  // The response IV is the first 16 bytes of the SHA-256 of the request's body IV; client and
  // server derive it separately, so it is not sent.
  const Bytes iv_hash = crypto::sha256(keys.body_iv);
  std::copy_n(iv_hash.begin(), 16, response_iv.begin());
  // The plain response header is four bytes: the auth byte echoed from the request, then options,
  // command and command length, all zero here.
  Bytes wire = vmess_seal_response(response_key, response_iv, Bytes{keys.response_auth, 0, 0, 0});
  VmessCodec::Body server(GetParam(), response_key, response_iv);
  Bytes payload(20000, 'x');
  // Sends 20000 bytes as chunks of 8000, 8000 and 4000.
  for (std::size_t at = 0; at < payload.size(); at += 8000) {
    server.seal(crypto::ByteView(payload).subspan(at, std::min<std::size_t>(8000, payload.size() - at)), wire);
  }
  // An empty chunk marks the end of the body. It must be sealed last, with the same `server`
  // object, since the chunk counter has moved on; without it `r.end` would stay false.
  server.seal({}, wire);
  for (std::size_t step : {1ul, 100ul, wire.size()}) {
    VmessCodec client(uuid, GetParam(), from_hex("0050017f000001"), keys, 1700000000);
    Bytes plain;
    const DecodeResult r = feed(client, wire, step, plain);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.end) << step;
    EXPECT_EQ(plain, payload);
  }
  // A response header for someone else (wrong auth byte) is refused.
  Bytes other = vmess_seal_response(response_key, response_iv,
                                    Bytes{static_cast<std::uint8_t>(keys.response_auth + 1), 0, 0, 0});
  // The altered header is sealed with the correct key, so it decrypts, and the comparison of the
  // auth byte is what must refuse it. The cast wraps 255 to 0, so the byte differs for any random
  // keys.
  VmessCodec client(uuid, GetParam(), from_hex("0050017f000001"), keys, 1700000000);
  Bytes plain;
  EXPECT_TRUE(client.decode(other, plain).failed);
}

INSTANTIATE_TEST_SUITE_P(Securities, VmessBody,
                         testing::Values(VmessSecurity::aes_128_gcm, VmessSecurity::chacha20_poly1305,
                                         VmessSecurity::none));

TEST(WebSocket, UpgradeRequestAndAnswerCheck) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string request =
      ws_upgrade_request("example.com", "/ray", {{"User-Agent", "x"}, {"Bad\r\nInjected", "1"}, {"X", "a\r\nb"}}, key);
  EXPECT_TRUE(request.starts_with("GET /ray HTTP/1.1\r\nHost: example.com\r\n"));
  EXPECT_NE(request.find("User-Agent: x\r\n"), std::string::npos);
  // A header whose name or value contains a line break must not reach the request as given, or it
  // would add lines of its own to the HTTP head.
  EXPECT_EQ(request.find("Injected"), std::string::npos);
  EXPECT_EQ(request.find("a\r\nb"), std::string::npos);
  // An empty result means accepted. The lower-case name and the two spaces check that names are
  // matched without regard to case and that the value is trimmed.
  EXPECT_EQ(ws_check_answer("HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept:  "
                            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", key), "");
  EXPECT_NE(ws_check_answer("HTTP/1.1 404 Not Found\r\n\r\n", key), "");
  EXPECT_NE(ws_check_answer("HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: wrong\r\n\r\n", key), "");
}

TEST(WebSocket, FramesFromTheServer) {
  // Traces: in the masked case 69 xor 01 is 'h' and 6b xor 02 is 'i'. The fragmented message is
  // "he" without the final bit, then "l" in a continuation that has it. After the close frame the
  // "a" must not be delivered. Opcode 3 is reserved, and a control frame may carry at most 125
  // bytes, so 126 is refused.
  struct Case {
    const char* name;
    std::string hex;
    std::string plain;
    bool end;
    bool failed;
  } cases[] = {
      {"binary", "820568656c6c6f", "hello", false, false},
      {"ping skipped", "8900" "820161", "a", false, false},
      {"fragmented", "02026865" "80016c", "hel", false, false},
      {"masked by a lax server", "828201020304696b", "hi", false, false},
      {"close", "880203e8" "820161", "", true, false},
      {"bad opcode", "83016161", "", false, true},
      {"long control frame", "897e007e", "", false, true},
  };
  for (const auto& c : cases) {
    // A codec remembers its place between frames, so no case may inherit it from the one before.
    WsCodec codec;
    Bytes plain;
    const DecodeResult r = codec.decode(from_hex(c.hex), plain);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), c.plain) << c.name;
    EXPECT_EQ(r.end, c.end) << c.name;
    EXPECT_EQ(r.failed, c.failed) << c.name;
  }
  // A 70000-byte frame uses the 8-byte length and arrives in pieces.
  Bytes wire = from_hex("827f0000000000011170");
  // The header above gives the length as 0x11170, which is 70000 and too large for the 16-bit
  // form; the payload is added behind its 10 bytes.
  wire.resize(wire.size() + 70000, 'z');
  WsCodec codec;
  Bytes plain;
  const DecodeResult r = feed(codec, wire, 999, plain);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(plain.size(), 70000u);
}

TEST(WebSocket, ClientFramesAreMaskedAndUnmaskBack) {
  WsCodec sender;
  Bytes payload(300, 0);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  Bytes wire;
  sender.encode(payload, wire);
  // 0x82 is the final bit plus the binary opcode. In the next byte 0x80 marks the frame as masked,
  // and 126 says that a 16-bit length follows, as 300 is more than 125.
  EXPECT_EQ(wire[0], 0x82);
  EXPECT_EQ(wire[1], 0x80 | 126);
  WsCodec receiver;  // reads masked frames too
  Bytes plain;
  // The mask travels inside the frame, so the receiver shares nothing with the sender. The masked
  // bytes themselves are not compared with a fixed vector.
  receiver.decode(wire, plain);
  EXPECT_EQ(plain, payload);
}

}  // namespace
}  // namespace orvalo::protocols
