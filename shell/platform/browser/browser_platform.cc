/*
 * Runs the application as a loopback HTTP server that a browser talks to, in place of a native
 * window and tray. `create` binds the port, then `run` iterates a private GMainContext until
 * `exit` ends it, and requests are handled while that loop turns. A request passes admission first
 * and is then routed to a command call, the event stream, the tray model or a web asset. While the
 * loop runs, libsoup messages are touched on its thread; other threads reach it through `post`,
 * which carries command answers, events and the quit request.
 */
#include "shell/platform/browser/browser_platform.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <atomic>
#include <csignal>
#include <list>
#include <mutex>
#include <utility>

#include "shell/platform/browser/request_guard.h"
#include "shell/platform/common/bridge_protocol.h"
#include "shell/platform/common/desktop.h"
#include "shell/web_assets/web_assets.h"

namespace orvalo::shell {
namespace {

// An idle event stream is kept open by a comment line this often, so proxies
// and browsers do not time it out.
constexpr guint kEventKeepAliveSeconds = 15;
// Command bodies larger than this are refused before parsing.
constexpr gsize kMaxInvokeBodyBytes = 16 * 1024 * 1024;

// The tray model: what a desktop tray would show, readable over HTTP.
class BrowserTray final : public Tray {
 public:
  // Replaces the whole menu and tooltip, but leaves the icon state and its update count as they
  // were.
  void set_items(std::vector<TrayMenuItem> items, std::string tooltip) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    tooltip_ = std::move(tooltip);
  }
  // An unknown id changes nothing. Separators are skipped, so whatever id one holds can never
  // match.
  void set_item_text(const std::string& id, const std::string& text) override {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) {
      if (!item.separator && item.id == id) item.text = text;
    }
  }
  void set_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex_);
    tooltip_ = text;
  }
  // The counter rises on each call, even when the state is the same as before, so a reader of the
  // model can tell that an update arrived.
  void update_icon(const TrayIconState& state) override {
    std::lock_guard lock(mutex_);
    icon_ = state;
    ++icon_updates_;
  }
  // Builds the whole model under one lock, so items, tooltip and icon come from the same moment
  // even if another thread is changing the tray.
  nlohmann::ordered_json to_json() const {
    std::lock_guard lock(mutex_);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : items_) {
      if (item.separator) {
        items.push_back({{"separator", true}});
      } else {
        items.push_back({{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
      }
    }
    return {{"items", items},
            {"tooltip", tooltip_},
            {"icon",
             {{"connected", icon_.connected},
              {"upload", icon_.upload},
              {"download", icon_.download},
              {"status_text", icon_.status_text},
              {"updates", icon_updates_}}}};
  }
  // Answers whether the item can be chosen: a disabled item gives false just like an unknown id,
  // and the first item with the id decides.
  bool has_item(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
      if (!item.separator && item.id == id) return item.enabled;
    }
    return false;
  }

 private:
  // Guards all the fields below, since updates may come from other threads while the main thread
  // serves the model. It is not recursive, so no method here may call another one that locks.
  mutable std::mutex mutex_;
  std::vector<TrayMenuItem> items_;
  std::string tooltip_;
  TrayIconState icon_;
  std::uint64_t icon_updates_ = 0;
};

// One paused request waiting for its command's answer. Touched on the main
// thread only.
struct PendingAnswer {
  // Holds a reference of its own, released by the job that delivers the answer.
  SoupServerMessage* message = nullptr;
  gulong finished_handler = 0;
  // Set once libsoup is done with the message, for example because the client went away. From then
  // on no response may be written to it.
  bool finished = false;
};

// Only sets the flag. The reference and the handler stay until the delivery job runs, since that
// job still needs both.
void on_pending_finished(SoupServerMessage*, gpointer data) {
  static_cast<PendingAnswer*>(data)->finished = true;
}

// One open event stream. The list entry owns a reference to the message, dropped either by the
// "finished" handler or by `~State`.
struct EventClient {
  SoupServerMessage* message = nullptr;
  gulong finished_handler = 0;
};

// Keeps a missing header (no value) apart from one that was sent empty, so the admission check can
// see the difference.
std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Uses replace, not append, so calling it again on the same message leaves one value per header.
void set_common_headers(SoupServerMessage* message) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  // The start address carries the token; no page may pass it on.
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // Every connection ends with its answer. The packaged libsoup (3.2) never
  // notices a client closing an idle kept-alive connection, so each one
  // would stay open in CLOSE-WAIT for the rest of the run, a descriptor per
  // connection; on loopback a fresh connection per request costs nothing.
  soup_message_headers_replace(headers, "Connection", "close");
}

// Copies the body, so callers may pass a temporary string. It also sets the common headers, which
// paths that build their response by hand must do themselves.
void respond(SoupServerMessage* message, guint status, const char* type, std::string_view body) {
  set_common_headers(message);
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// Bytes that are not valid UTF-8 become the replacement character; with the default handler `dump`
// would throw, here inside a C callback of libsoup.
void respond_json(SoupServerMessage* message, guint status, const nlohmann::ordered_json& body) {
  respond(message, status, "application/json", body.dump(-1, ' ', false,
                                                          nlohmann::ordered_json::error_handler_t::replace));
}

// The page with the bridge script loaded before any of its own scripts.
std::string page_with_bridge(std::string_view page) {
  const std::string tag = "<script src=\"" + std::string(kHttpBridgeBase) + "/bridge.js\"></script>";
  auto head = page.find("<head");
  if (head != std::string_view::npos) {
    auto close = page.find('>', head);
    if (close != std::string_view::npos) {
      return std::string(page.substr(0, close + 1)) + tag + std::string(page.substr(close + 1));
    }
  }
  return tag + std::string(page);
}

}  // namespace

// Everything the callbacks need. It lives on the heap and GLib and libsoup hold its raw address,
// so it must not move; handing over the owning `unique_ptr` keeps the address.
struct BrowserPlatform::State {
  BrowserOptions options;
  // The port actually bound, read back after listening. Admission, the cookie name and the start
  // address depend on it.
  std::uint16_t port = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  PlatformHooks hooks;
  // Atomic because `exit` may store it from another thread. `run` reads it after the loop has
  // ended.
  std::atomic<int> exit_code{0};
  std::atomic<bool> window_visible{true};
  BrowserTray tray;
  bool tray_created = false;
  // Has no lock, unlike the tray model: the menu handler reads it on the main thread.
  std::function<void(std::string)> on_menu;
  std::list<EventClient> event_clients;  // main thread only
  std::string bridge_script;

  // The stream handlers are disconnected first, because shutting the server down can finish
  // messages, and their handler would erase entries from the list being walked here. The context
  // goes last, as the server and the loop both use it.
  ~State() {
    for (auto& client : event_clients) {
      g_signal_handler_disconnect(client.message, client.finished_handler);
      g_object_unref(client.message);
    }
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  // Runs `job` once on the loop's thread and may be called from any thread, since attaching a
  // source is thread-safe and wakes the context. The job is always deferred, even when posted from
  // the main thread. Jobs share one priority and so run in the order they were posted, which keeps
  // events in sequence. The destroy callback frees the function, whether it ran or the context was
  // torn down first.
  void post(std::function<void()> job) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    // The context holds its own reference after attaching, so this one can go.
    g_source_unref(source);
  }

  // Main thread only, because it walks `event_clients`. Each client gets its own copy of the
  // frame; with no clients the frame is dropped, and nothing is kept for later ones.
  void broadcast(const std::string& frame) {
    for (auto& client : event_clients) {
      SoupMessageBody* body = soup_server_message_get_response_body(client.message);
      soup_message_body_append(body, SOUP_MEMORY_COPY, frame.data(), frame.size());
      // Libsoup pauses a chunked response when it runs out of chunks, so without this call the new
      // chunk would stay unsent.
      soup_server_message_unpause(client.message);
    }
  }

  void handle(SoupServerMessage* message, const char* path, GHashTable* query);
  void handle_invoke(SoupServerMessage* message);
  void handle_events(SoupServerMessage* message);
  void handle_tray_menu(SoupServerMessage* message);
  void handle_page(SoupServerMessage* message, const char* path);
};

void BrowserPlatform::State::handle(SoupServerMessage* message, const char* path,
                                    GHashTable* query) {
  // Gathers what the admission check needs before anything else looks at the request, so that no
  // route, scripts and assets included, answers ahead of it.
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  RequestFacts facts;
  if (GSocketAddress* remote = soup_server_message_get_remote_address(message);
      remote && G_IS_INET_SOCKET_ADDRESS(remote)) {
    GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote));
    facts.peer_is_loopback = g_inet_address_get_is_loopback(address);
  }
  facts.host = header(headers, "Host");
  facts.origin = header(headers, "Origin");
  facts.cookie = header(headers, "Cookie");
  facts.header_token = header(headers, "X-Orvalo-Token");
  if (query) {
    if (auto* value = static_cast<const char*>(g_hash_table_lookup(query, "token"))) {
      facts.query_token = std::string(value);
    }
  }

  const Admission admission = admit_request(facts, port, options.token);
  if (admission == Admission::kRefused) {
    respond(message, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8", "Forbidden\n");
    return;
  }
  const std::string method = soup_server_message_get_method(message);
  // A request admitted this way gets only the cookie and a redirect, whatever its route. The
  // target is the bare path, so `/?token=abc` leads to `/` and the token leaves the address bar,
  // and See Other makes the browser follow with a GET.
  if (admission == Admission::kAdmittedSetCookie) {
    // Strict same-site and HttpOnly: only our own pages send it, and no
    // script, ours included, can read it.
    const std::string cookie = token_cookie_name(port) + "=" + options.token +
                               "; Path=/; HttpOnly; SameSite=Strict";
    set_common_headers(message);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_append(response, "Set-Cookie", cookie.c_str());
    // Only a path of ours: "//host" would send the browser elsewhere.
    const std::string target = (path[0] == '/' && path[1] != '/' && path[1] != '\\') ? path : "/";
    soup_message_headers_replace(response, "Location", target.c_str());
    soup_server_message_set_status(message, SOUP_STATUS_SEE_OTHER, nullptr);
    return;
  }

  // Exact bridge routes are compared first. The prefix test after them then catches the rest of
  // the bridge's paths, so a mistyped one answers 404 and never reaches the asset lookup.
  const std::string base(kHttpBridgeBase);
  const std::string route = path;
  if (route == base + "/invoke") {
    if (method != "POST") return respond(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "");
    return handle_invoke(message);
  }
  if (route == base + "/events") {
    if (method != "GET") return respond(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "");
    return handle_events(message);
  }
  if (route == base + "/bridge.js") {
    return respond(message, SOUP_STATUS_OK, "text/javascript; charset=utf-8", bridge_script);
  }
  if (route == base + "/tray") {
    nlohmann::ordered_json model = tray.to_json();
    model["window_visible"] = window_visible.load();
    return respond_json(message, SOUP_STATUS_OK, model);
  }
  if (route == base + "/tray/menu") {
    if (method != "POST") return respond(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "");
    return handle_tray_menu(message);
  }
  if (route.starts_with(base + "/")) {
    return respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "Not found\n");
  }
  if (method != "GET" && method != "HEAD") {
    return respond(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "");
  }
  handle_page(message, path);
}

// Checks and parses the body, then pauses the message until the command replies. Once the body is
// accepted for parsing, failures travel inside a 200 answer, so the page finds them in the same
// place as a command's own error.
void BrowserPlatform::State::handle_invoke(SoupServerMessage* message) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  // A JSON content type cannot be sent cross-origin without a preflight,
  // which this server never grants.
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  // Libsoup returns the type without its parameters, so `application/json; charset=utf-8` passes
  // too.
  if (!type || g_ascii_strcasecmp(type, "application/json") != 0) {
    return respond(message, SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "text/plain", "");
  }
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Exactly 16 MiB (16777216 bytes) is still accepted; one byte more is refused.
  if (size > kMaxInvokeBodyBytes) {
    g_bytes_unref(bytes);
    return respond(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text/plain", "");
  }
  auto request = parse_invoke_request(std::string_view(data ? data : "", size));
  // The request is used after this line, so what the parser returned must hold its own copies and
  // not point into these bytes.
  g_bytes_unref(bytes);
  if (!request) {
    return respond_json(message, SOUP_STATUS_OK,
                        invoke_answer(nullptr, CommandResult(std::unexpected(request.error()))));
  }
  // With no command hook the message must be answered here: once it is paused, only a reply would
  // release it.
  if (!hooks.on_command) {
    return respond_json(message, SOUP_STATUS_OK,
                        invoke_answer(request->id, std::unexpected(std::string("Unknown command"))));
  }

  // The reference keeps the message alive however long the command takes, even if the client
  // leaves. The signal gets a raw pointer, which stays valid because `Answer`, and later the
  // delivery job, share ownership until the handler is disconnected.
  auto pending = std::make_shared<PendingAnswer>();
  pending->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
  pending->finished_handler =
      g_signal_connect(message, "finished", G_CALLBACK(on_pending_finished), pending.get());
  // Without the pause libsoup would send the response as soon as this handler returns, before
  // there is an answer.
  soup_server_message_pause(message);

  // The answer is delivered once, on the main thread. A reply dropped
  // without being called answers an error rather than leaving the page
  // waiting for ever.
  struct Answer {
    State* state;
    std::shared_ptr<PendingAnswer> pending;
    nlohmann::ordered_json id;
    std::atomic<bool> done{false};
    void deliver(CommandResult result) {
      // The first call wins, from whichever thread. Later calls, including the one from the
      // destructor after a normal reply, stop here.
      if (done.exchange(true)) return;
      auto text = invoke_answer(id, result).dump(-1, ' ', false,
                                                 nlohmann::ordered_json::error_handler_t::replace);
      // Only the text is built on the caller's thread; the message itself is touched in the posted
      // job. That job drops the handler and the reference in either case, but writes a response
      // only if the message has not finished.
      state->post([pending = pending, text = std::move(text)] {
        g_signal_handler_disconnect(pending->message, pending->finished_handler);
        if (!pending->finished) {
          respond(pending->message, SOUP_STATUS_OK, "application/json", text);
          soup_server_message_unpause(pending->message);
        }
        g_object_unref(pending->message);
      });
    }
    // Runs when the last copy of the reply callback is gone, and has an effect only if no reply
    // was given.
    ~Answer() { deliver(std::unexpected(std::string("Core operation failed"))); }
  };
  auto answer = std::make_shared<Answer>();
  answer->state = this;
  answer->pending = std::move(pending);
  answer->id = request->id;
  // The id was copied before the arguments are moved out. A hook that replies at once is fine too,
  // as delivery still waits for the next turn of the loop.
  hooks.on_command(request->command, std::move(request->args),
                   [answer](CommandResult result) { answer->deliver(std::move(result)); });
}

// Opens a response that is never completed: it sends one comment line, then stays in
// `event_clients` and receives what `broadcast` appends until the client leaves.
void BrowserPlatform::State::handle_events(SoupServerMessage* message) {
  set_common_headers(message);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  soup_message_headers_set_encoding(response, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(response, "text/event-stream", nullptr);
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  // Lets libsoup drop chunks once they are written; otherwise a long-lived stream would keep every
  // event in memory.
  soup_message_body_set_accumulate(body, FALSE);
  static constexpr std::string_view kHello = ": connected\n\n";
  soup_message_body_append(body, SOUP_MEMORY_STATIC, kHello.data(), kHello.size());

  event_clients.push_back({SOUP_SERVER_MESSAGE(g_object_ref(message)), 0});
  // List iterators stay valid while other entries come and go, so the handler can keep this one
  // and remove its own client without a search.
  auto it = std::prev(event_clients.end());
  struct Closure {
    State* state;
    std::list<EventClient>::iterator it;
  };
  // The entry has to exist before the handler is connected, since the closure needs its iterator;
  // the id is filled in afterwards.
  it->finished_handler = g_signal_connect_data(
      message, "finished",
      G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        auto* closure = static_cast<Closure*>(data);
        State* state = closure->state;
        auto client = closure->it;
        // Message and handler id are copied out first, because the erase below destroys the entry
        // that holds them.
        SoupServerMessage* finished = client->message;
        const gulong handler = client->finished_handler;
        state->event_clients.erase(client);
        // Disconnecting frees the closure; nothing of it is used afterwards.
        g_signal_handler_disconnect(finished, handler);
        g_object_unref(finished);
      }),
      new Closure{this, it}, [](gpointer data, GClosure*) { delete static_cast<Closure*>(data); },
      G_CONNECT_DEFAULT);
}

// Stands in for a click on a tray item: takes a JSON object with a string `id` and answers `null`
// once the callback has returned. The callback runs right here on the main thread, so a slow one
// holds up other requests.
void BrowserPlatform::State::handle_tray_menu(SoupServerMessage* message) {
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Parsing without exceptions yields a discarded value for bad or empty input. That is not an
  // object, so it ends in the 400 below.
  auto parsed = nlohmann::ordered_json::parse(std::string_view(data ? data : "", size), nullptr, false);
  g_bytes_unref(bytes);
  if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_string()) {
    return respond(message, SOUP_STATUS_BAD_REQUEST, "text/plain", "");
  }
  const std::string id = parsed["id"].get<std::string>();
  // Disabled items are turned away here too. `has_item` has released its lock by the time
  // `on_menu` runs, so the callback may update the tray without a deadlock.
  if (!tray_created || !tray.has_item(id) || !on_menu) {
    return respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "");
  }
  on_menu(id);
  respond_json(message, SOUP_STATUS_OK, nullptr);
}

// HTML is rebuilt with the bridge tag and therefore copied. Other assets are handed over as static
// memory without a copy, so their bodies must stay in place for the whole run.
void BrowserPlatform::State::handle_page(SoupServerMessage* message, const char* path) {
  const WebAsset* asset = resolve_web_asset(path);
  if (!asset) return respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "Not found\n");
  if (asset->path.ends_with(".html")) {
    return respond(message, SOUP_STATUS_OK, std::string(asset->mime_type).c_str(),
                   page_with_bridge(asset->body));
  }
  set_common_headers(message);
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, std::string(asset->mime_type).c_str(),
                                   SOUP_MEMORY_STATIC, asset->body.data(), asset->body.size());
}

BrowserPlatform::BrowserPlatform(std::unique_ptr<State> state) : state_(std::move(state)) {}

BrowserPlatform::~BrowserPlatform() = default;

// Leaves the server listening, but its context is first iterated in `run`, so clients connecting
// earlier wait until then. If listening fails, the state's destructor releases what was made so
// far.
std::expected<std::unique_ptr<BrowserPlatform>, std::string> BrowserPlatform::create(
    BrowserOptions options) {
  auto state = std::make_unique<State>();
  // Done before the options are moved into the state, so that admission, cookie and start address
  // share one token.
  if (options.token.empty()) options.token = random_token();
  state->window_visible = options.window_visible;
  state->options = std::move(options);
  state->bridge_script = bridge_page_script(BridgeTransport::kHttp, "");
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);

  // The server's sockets attach to the thread-default context at listen time.
  g_main_context_push_thread_default(state->context);
  state->server = soup_server_new("server-header", "", nullptr);
  soup_server_add_handler(
      state->server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
         gpointer data) { static_cast<State*>(data)->handle(message, path, query); },
      state.get(), nullptr);
  GError* error = nullptr;
  const gboolean listening = soup_server_listen_local(
      state->server, state->options.port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
  g_main_context_pop_thread_default(state->context);
  if (!listening) {
    std::string reason = error ? error->message : "cannot listen";
    if (error) g_error_free(error);
    return std::unexpected("Cannot listen on loopback: " + reason);
  }
  // With a requested port of 0 the system picks a free one, so the number has to be read back from
  // the server.
  GSList* uris = soup_server_get_uris(state->server);
  if (uris) state->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return std::unique_ptr<BrowserPlatform>(new BrowserPlatform(std::move(state)));
}

std::uint16_t BrowserPlatform::port() const { return state_->port; }

// Uses the IPv4 address because the server listens on IPv4 only. Opening it once trades the token
// for the cookie.
std::string BrowserPlatform::start_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->options.token;
}

const std::string& BrowserPlatform::token() const { return state_->options.token; }

std::filesystem::path BrowserPlatform::data_dir() const { return state_->options.data_dir; }

std::filesystem::path BrowserPlatform::resource_dir() const { return state_->options.resource_dir; }

// Callable from any thread: the frame is built here and sent by a posted job. `dump` without
// indentation escapes line breaks inside strings, so the JSON stays on one `data:` line, and the
// blank line after it ends the event.
void BrowserPlatform::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string frame = "data: " +
                      event_message(event, payload)
                          .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                      "\n\n";
  State* state = state_.get();
  state->post([state, frame = std::move(frame)] { state->broadcast(frame); });
}

bool BrowserPlatform::has_window() const { return true; }

// Showing and hiding only flip a flag, which the `/tray` route reports as `window_visible`.
void BrowserPlatform::show_window() { state_->window_visible = true; }

void BrowserPlatform::hide_window() { state_->window_visible = false; }

// The tray belongs to the state, so the returned pointer is valid only as long as this platform. A
// second call returns the same tray with new items and a new callback. The callback is stored
// without a lock, so call this on the main thread or before `run`.
std::expected<Tray*, std::string> BrowserPlatform::create_tray(
    const std::vector<TrayMenuItem>& items, const std::string& tooltip,
    std::function<void(std::string id)> on_menu) {
  state_->tray.set_items(items, tooltip);
  state_->on_menu = std::move(on_menu);
  state_->tray_created = true;
  return &state_->tray;
}

std::expected<void, std::string> BrowserPlatform::open_url(const std::string& url) {
  return open_with_default_handler(url);
}

void BrowserPlatform::run_on_main(std::function<void()> job) { state_->post(std::move(job)); }

// Blocks until `exit` has been called. The hooks are stored before the loop starts, so no request
// can meet them half set.
int BrowserPlatform::run(PlatformHooks hooks) {
  State* state = state_.get();
  state->hooks = std::move(hooks);
  g_main_context_push_thread_default(state->context);
  std::vector<guint> signal_sources;
  if (state->options.handle_signals) {
    for (int signal_number : {SIGINT, SIGTERM}) {
      GSource* source = g_unix_signal_source_new(signal_number);
      // A signal only asks the hook and does not end the loop; that takes a call to `exit`. The
      // source stays installed, so a second Ctrl+C asks again.
      g_source_set_callback(
          source,
          [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            if (s->hooks.on_exit_requested) s->hooks.on_exit_requested();
            return G_SOURCE_CONTINUE;
          },
          state, nullptr);
      signal_sources.push_back(g_source_attach(source, state->context));
      g_source_unref(source);
    }
  }
  GSource* keep_alive = g_timeout_source_new_seconds(kEventKeepAliveSeconds);
  // A line that starts with a colon is a comment in an event stream, so the page sees no event
  // from it.
  g_source_set_callback(
      keep_alive,
      [](gpointer data) -> gboolean {
        static_cast<State*>(data)->broadcast(": keep-alive\n\n");
        return G_SOURCE_CONTINUE;
      },
      state, nullptr);
  const guint keep_alive_id = g_source_attach(keep_alive, state->context);
  g_source_unref(keep_alive);

  g_main_loop_run(state->loop);

  // The context outlives this call, so sources left attached would stay in it. Lookup by id copes
  // with a source that is already gone.
  for (guint id : signal_sources) {
    if (GSource* source = g_main_context_find_source_by_id(state->context, id)) {
      g_source_destroy(source);
    }
  }
  if (GSource* source = g_main_context_find_source_by_id(state->context, keep_alive_id)) {
    g_source_destroy(source);
  }
  g_main_context_pop_thread_default(state->context);
  return state->exit_code.load();
}

// May be called from any thread. The code is stored before the quit is posted, so `run` sees it
// when the loop ends; if several calls come before that, the last code stored counts.
void BrowserPlatform::exit(int code) {
  state_->exit_code = code;
  // Quitting through the loop itself also ends a loop that has not started
  // running yet when `exit` is called.
  GMainLoop* loop = state_->loop;
  state_->post([loop] { g_main_loop_quit(loop); });
}

}  // namespace orvalo::shell
