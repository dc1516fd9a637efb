// The message shapes of the page bridge, shared by every platform that
// serves the web interface (the GTK web view and the loopback browser server).
//
// The page sends `{"id": N, "command": NAME, "args": VALUE}`; the platform
// answers `{"id": N, "status": "ok"|"error", "result": VALUE}`, where an
// error's result is the command's message string. Events travel as
// `{"event": NAME, "payload": VALUE}`. Pure functions: any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/platform/platform.h"

namespace orvalo::shell {

inline constexpr std::string_view kMalformedRequest = "Malformed command request";

struct InvokeRequest {
  nlohmann::ordered_json id;  // a number or string chosen by the page; echoed back
  std::string command;
  nlohmann::ordered_json args;  // null when absent
};

// Reads one request; fails with "Malformed command request" on bad JSON, a
// body that is not an object, or a missing or non-string command name.
std::expected<InvokeRequest, std::string> parse_invoke_request(std::string_view text);

// The answer object for a command's outcome.
nlohmann::ordered_json invoke_answer(const nlohmann::ordered_json& id, const CommandResult& result);

// The event object the page's listeners receive.
nlohmann::ordered_json event_message(std::string_view event, const nlohmann::ordered_json& payload);

// JSON text safe to place inside a <script> element or a JavaScript source
// string: "<", ">", "&" and the line separators U+2028/U+2029 are escaped,
// so no payload text can end the script or the string.
std::string script_safe_json(const nlohmann::ordered_json& value);

// How the page-side script reaches the native side.
enum class BridgeTransport {
  kWebKit,  // window.webkit.messageHandlers.orvalo; answers by evaluation
  kHttp,    // POST <base>/invoke and an event stream at <base>/events
};

// The page-side script that defines `window.__ORVALO__` with `native`,
// `invoke(command, args)` → Promise and `listen(event, handler)` → Promise of
// an unsubscribe function. `token` travels in every WebKit message so frames
// of other origins, which cannot read it, cannot drive the bridge.
std::string bridge_page_script(BridgeTransport transport, std::string_view token);

// The name under which the WebKit transport's message handler is registered,
// and the page-side functions the native side calls to answer and to emit.
inline constexpr std::string_view kWebKitHandlerName = "orvalo";
std::string webkit_answer_call(const nlohmann::ordered_json& answer);
std::string webkit_event_call(const nlohmann::ordered_json& event);

// Path prefix of the HTTP transport's endpoints.
inline constexpr std::string_view kHttpBridgeBase = "/__orvalo";

}  // namespace orvalo::shell
