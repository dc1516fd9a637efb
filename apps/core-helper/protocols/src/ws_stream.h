// WebSocket over any lower `Stream`: sends the upgrade request, waits for the
// 101 answer, then frames data with `WsCodec`. Owns the lower stream.
#pragma once

#include "protocols/options.h"
#include "protocols/stream.h"

#include <memory>
#include <string>

namespace orvalo::protocols {

using WsHandler = std::move_only_function<void(std::unique_ptr<Stream>, std::string)>;
void async_ws_connect(std::unique_ptr<Stream> lower, const WsOptions& ws, const std::string& server,
                      WsHandler handler);

}  // namespace orvalo::protocols
