// Fuzz entry points for the helper's node protocol readers: the sans-IO
// decoders of what a node (or anything on the path to it) sends back.
//
// Wire bytes are fed in pieces whose size the input chooses, since a reader
// that keeps state between pieces is where framing faults hide; where the
// decoder is deterministic, decoding in pieces must give what decoding the
// whole gives. Authenticated streams (Shadowsocks, VMess) are built by a
// peer codec from the input's plaintext and then damaged at one chosen byte,
// so the fuzzer reaches past the first authentication check. Pure functions
// of their input; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalo::fuzz {

// WebSocket frames from the server, and the upgrade answer check.
int ws_frames_one(const std::uint8_t* data, std::size_t size);
// The VLESS answer header and what follows it.
int vless_answer_one(const std::uint8_t* data, std::size_t size);
// SOCKS5-form addresses (Shadowsocks, Trojan, UDP relays) and the Trojan
// reader.
int socks_address_one(const std::uint8_t* data, std::size_t size);
// A Shadowsocks AEAD stream and a UDP relay packet.
int shadowsocks_one(const std::uint8_t* data, std::size_t size);
// VMess body chunks, with and without sealing.
int vmess_body_one(const std::uint8_t* data, std::size_t size);

}  // namespace orvalo::fuzz
