// The outbounds this helper implements itself: DIRECT (connect straight to
// the destination), REJECT (refuse), a SOCKS5 node (RFC 1928 CONNECT with the
// RFC 1929 user/password sub-negotiation) and an HTTP node (CONNECT, with
// basic proxy authentication, optionally over TLS). Each factory checks one
// `proxies` entry. Outbounds are read-only once built: any worker thread may
// dial through them at once.
#pragma once

#include "outbound/outbound.h"

namespace orvalo::helper {

OutboundPtr make_direct(std::string name = "DIRECT");
OutboundPtr make_reject(std::string name = "REJECT");

std::expected<OutboundPtr, std::string> socks5_from_entry(const nlohmann::ordered_json& entry);
std::expected<OutboundPtr, std::string> http_from_entry(const nlohmann::ordered_json& entry);

// The SOCKS5 CONNECT request for `destination` (domain, IPv4 or IPv6 form);
// empty when the host name is longer than 255 bytes.
std::string socks5_connect_request(const Destination& destination);

std::string base64_encode(std::string_view data);

// Adds the kinds of the protocols library when it is part of the build.
void register_protocol_outbounds(OutboundRegistry& registry);

}  // namespace orvalo::helper
