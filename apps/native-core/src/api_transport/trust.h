// Extra trust anchors for the transport's HTTPS clients.
//
// Private deployments (and our tests) serve certificates of their own
// authority. The setting `ORVALO_EXTRA_CA_FILE` (an environment variable
// naming a PEM file) adds that file's certificates to the system trust store;
// it never replaces the store and never turns verification off.
//
// Any thread. Reads the file each time it is asked (local file only).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvalo::api_transport {

inline constexpr const char* kExtraCaVariable = "ORVALO_EXTRA_CA_FILE";

// The PEM text of the extra trust file; empty when the setting is unset or
// empty. An error (a short reason) when the file cannot be read or holds no
// certificate.
std::expected<std::string, std::string> extra_trust_pem();

// Adds every certificate of `pem` to the verification store of the OpenSSL
// context `ssl_ctx` (an SSL_CTX*). False when none could be added.
bool add_trust_anchors(void* ssl_ctx, std::string_view pem);

}  // namespace orvalo::api_transport
