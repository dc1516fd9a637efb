// The HTTP/2 transports. gRPC ("gun"): one HTTP/2 stream POSTed to
// /<service name>/Tun, each write sent as a gRPC message holding a protobuf
// `Hunk { bytes data = 1; }`, each received Hunk's data handed out as the
// stream's bytes. HTTP/2 is spoken directly (preface, SETTINGS, flow
// control, PING answers); response headers are not decoded beyond their
// :status, so no HPACK state is kept.
//
// Ownership: owns the lower stream through a shared core, which an internal
// read loop keeps alive until it has seen the close. Threads: as for Stream.
#pragma once

#include "protocols/stream.h"

#include <memory>
#include <string>

namespace orvalo::protocols {

// `authority` is the :authority (host) header, `service` the service name.
std::unique_ptr<Stream> make_grpc_stream(std::unique_ptr<Stream> lower, const std::string& authority,
                                         const std::string& service, bool tls);

// The HTTP/2 transport ("h2"): the same single HTTP/2 stream, a PUT to
// `path`, whose request and response bodies carry the bytes as they are.
std::unique_ptr<Stream> make_h2_stream(std::unique_ptr<Stream> lower, const std::string& authority,
                                       const std::string& path, bool tls);

}  // namespace orvalo::protocols
