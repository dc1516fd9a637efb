#include "shell/platform/common/bridge_protocol.h"

namespace orvalo::shell {
namespace {

// The page side. Configuration is spliced in as JSON; everything else is
// constant. The object is frozen so later scripts cannot swap `invoke`.
constexpr std::string_view kPageScript = R"JS(
(function (config) {
  'use strict';
  if (window.__ORVALO__) return;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;

  function answer(message) {
    var entry = pending.get(message.id);
    if (!entry) return;
    pending.delete(message.id);
    if (message.status === 'ok') entry.resolve(message.result === undefined ? null : message.result);
    else entry.reject(typeof message.result === 'string' ? message.result : JSON.stringify(message.result));
  }

  function deliver(message) {
    var handlers = listeners.get(message.event);
    if (!handlers) return;
    Array.from(handlers).forEach(function (handler) {
      try { handler({ event: message.event, payload: message.payload === undefined ? null : message.payload }); }
      catch (error) { setTimeout(function () { throw error; }); }
    });
  }

  var send;
  var startEvents = function () {};
  if (config.transport === 'webkit') {
    var port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvalo;
    send = function (request) {
      request.token = config.token;
      port.postMessage(JSON.stringify(request));
    };
    Object.defineProperty(window, '__orvalo_native__', {
      value: Object.freeze({ answer: answer, event: deliver }),
      enumerable: false, configurable: false, writable: false
    });
  } else {
    send = function (request) {
      fetch(config.base + '/invoke', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(request)
      }).then(function (response) {
        return response.json();
      }).then(answer, function (error) {
        answer({ id: request.id, status: 'error', result: 'Native bridge unavailable' });
      });
    };
    var source = null;
    startEvents = function () {
      if (source) return;
      source = new EventSource(config.base + '/events', { withCredentials: true });
      source.onmessage = function (event) {
        try { deliver(JSON.parse(event.data)); } catch (error) { /* a malformed frame is dropped */ }
      };
    };
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify(args === undefined ? null : args);
        if (text === undefined) text = 'null';
      } catch (error) {
        reject('Malformed command request');
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try { send({ id: id, command: String(command), args: JSON.parse(text) }); }
      catch (error) { pending.delete(id); reject('Native bridge unavailable'); }
    });
  }

  function listen(event, handler) {
    var name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    var entry = function (message) { handler(message); };
    listeners.get(name).add(entry);
    startEvents();
    return Promise.resolve(function () {
      var handlers = listeners.get(name);
      if (handlers) handlers.delete(entry);
    });
  }

  Object.defineProperty(window, '__ORVALO__', {
    value: Object.freeze({ native: true, invoke: invoke, listen: listen }),
    enumerable: true, configurable: false, writable: false
  });
})
)JS";

}  // namespace

std::expected<InvokeRequest, std::string> parse_invoke_request(std::string_view text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::unexpected(std::string(kMalformedRequest));
  }
  auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) {
    return std::unexpected(std::string(kMalformedRequest));
  }
  InvokeRequest request;
  if (auto id = parsed.find("id"); id != parsed.end() && (id->is_number() || id->is_string())) {
    request.id = *id;
  }
  request.command = command->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end()) request.args = *args;
  return request;
}

nlohmann::ordered_json invoke_answer(const nlohmann::ordered_json& id, const CommandResult& result) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["id"] = id;
  if (result) {
    answer["status"] = "ok";
    answer["result"] = *result;
  } else {
    answer["status"] = "error";
    answer["result"] = result.error();
  }
  return answer;
}

nlohmann::ordered_json event_message(std::string_view event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["event"] = std::string(event);
  message["payload"] = payload;
  return message;
}

std::string script_safe_json(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 in a payload is replaced rather than thrown on.
  const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
             (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string bridge_page_script(BridgeTransport transport, std::string_view token) {
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  config["transport"] = transport == BridgeTransport::kWebKit ? "webkit" : "http";
  config["token"] = std::string(token);
  config["base"] = std::string(kHttpBridgeBase);
  return std::string(kPageScript) + "(" + script_safe_json(config) + ");\n";
}

std::string webkit_answer_call(const nlohmann::ordered_json& answer) {
  return "window.__orvalo_native__ && window.__orvalo_native__.answer(" + script_safe_json(answer) +
         ");";
}

std::string webkit_event_call(const nlohmann::ordered_json& event) {
  return "window.__orvalo_native__ && window.__orvalo_native__.event(" + script_safe_json(event) +
         ");";
}

}  // namespace orvalo::shell
