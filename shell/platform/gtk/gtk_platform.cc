/*
 * Runs the web interface in a GTK window and carries messages between the page and the native
 * hooks. create registers the application, then either wakes the copy already running or builds
 * the window and starts loading the page; run installs the hooks and turns the main loop until
 * exit. A page message passes the token and page checks, goes to on_command, and its reply returns
 * as a script evaluated in the view. Events take the same way out. The shared State is touched by
 * GTK and WebKit on the GUI thread, and work from other threads is posted there.
 */
#include "shell/platform/gtk/gtk_platform.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <optional>
#include <csignal>
#include <thread>

#include "base/private_files.h"
#include "shell/platform/common/bridge_protocol.h"
#include "shell/platform/common/desktop.h"
#include "shell/platform/gtk/gtk_tray.h"
#include "shell/platform/gtk/main_thread.h"
#include "shell/tray_display/tray_display.h"
#include "shell/web_assets/web_assets.h"
#include "url/url.h"

namespace orvalo::shell {
namespace {

constexpr const char* kScheme = "orvalo";
// The scheme here and in the pattern below must stay equal to kScheme, and allowed_navigation
// repeats this prefix as a literal, so a change has to reach all of them.
constexpr const char* kAppPage = "orvalo://app/";
constexpr const char* kAppPagePattern = "orvalo://app/*";
constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 600;
constexpr int kMinWindowWidth = 374;
constexpr int kMinWindowHeight = 600;

// An empty address means the embedded pages are loaded. Otherwise this address is loaded instead,
// and it also widens the navigation check, the script's allow list and page_is_ours.
std::string dev_url() { return ORVALO_WEB_DEV_URL; }

// Serves the embedded pages under orvalo://app/.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const WebAsset* asset = resolve_web_asset(path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The embedded bytes live as long as the process; the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->body.data(), static_cast<gssize>(asset->body.size()), nullptr);
  // The response and the request take their own references, so the two unrefs at the end give up
  // only ours.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The caller owns the returned reference and must release it. Null means that rendering or
// decoding failed, and build_window then goes on without an icon.
GdkPixbuf* glyph_pixbuf(int size) {
  auto png = render_glyph_png(size);
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns this pixbuf, so a reference is taken before the loader is released; without
    // it the returned pointer would dangle.
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Only the application's own pages, the development server and ordinary web
// addresses (frames of payment vendors) load; local files and other schemes
// never do.
bool allowed_navigation(const std::string& uri) {
  // A plain http address passes only when it begins with the development address.
  if (uri.starts_with("orvalo://app/") || uri == "about:blank") return true;
  const std::string dev = dev_url();
  if (!dev.empty() && uri.starts_with(dev)) return true;
  return uri.starts_with("https://") || uri.starts_with("data:") || uri.starts_with("blob:");
}

// The normalised form of an HTTPS address with a host, the only kind the
// page may hand to the browser.
std::optional<std::string> https_address(std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed || parsed->scheme() != "https" || parsed->host().empty()) return std::nullopt;
  return parsed->serialize();
}

}  // namespace

// Signal handlers and posted jobs hold a raw pointer to this object. It lives on the heap from
// create onward, so moving its unique_ptr into the platform leaves the address unchanged, and it
// has to outlive those jobs.
struct GtkPlatform::State {
  GtkOptions options;
  std::thread::id gui_thread;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;
  // Set when another copy owns the application identifier. No window is built then, and run
  // returns 0 at once.
  bool forwarded = false;
  bool running = false;
  // Turns true at the first "activate" signal and stays so; it separates this process's own launch
  // from later ones handed over to it.
  bool activated = false;
  // The last wish given through show_window or hide_window, kept so that one stated before
  // activation still counts.
  bool visible_wanted = true;
  bool quitting = false;
  // Atomic because exit writes it on the calling thread while run reads it on the GUI thread.
  std::atomic<int> exit_code{0};
  PlatformHooks hooks;
  std::unique_ptr<gtk::GtkTray> tray;

  // Members would be destroyed only after this body, so the tray is dropped by hand to go before
  // the application object.
  ~State() {
    tray.reset();
    if (app) g_object_unref(app);
  }

  void present() {
    if (!window) return;
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  // GUI thread only. No completion callback is passed, so the script's result and errors are not
  // reported back.
  void evaluate(const std::string& script) {
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Looks at the address the view shows now, not the one it held when the script was injected, so
  // a message handled after the page has navigated elsewhere is refused.
  bool page_is_ours() const {
    const gchar* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return false;
    const std::string current = uri;
    const std::string dev = dev_url();
    return current.starts_with(kAppPage) || (!dev.empty() && current.starts_with(dev));
  }

  void on_script_message(const std::string& text);
  bool build_window();
};

// Runs on the GUI thread, which is why early refusals call evaluate directly while the command's
// own reply goes through Answer.
void GtkPlatform::State::on_script_message(const std::string& text) {
  // With exceptions turned off, bad JSON yields a discarded value that is not an object, so it
  // falls out at the check below.
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  // The token is known only to the script we inject into our own top-level
  // page; a message without it comes from somewhere else and is dropped.
  if (!parsed.is_object() || !parsed.contains("token") || !parsed["token"].is_string() ||
      !same_secret(parsed["token"].get<std::string>(), token) || !page_is_ours()) {
    return;
  }
  // Taken from the raw message because a failed parse_invoke_request returns only a text. A
  // message with id 7 and no command is thus answered with id 7 and the error; without an id the
  // answer carries null.
  nlohmann::ordered_json id = parsed.contains("id") ? parsed["id"] : nlohmann::ordered_json();
  auto request = parse_invoke_request(text);
  if (!request) {
    evaluate(webkit_answer_call(invoke_answer(id, std::unexpected(request.error()))));
    return;
  }
  if (!hooks.on_command) {
    evaluate(webkit_answer_call(
        invoke_answer(request->id, std::unexpected(std::string("Unknown command")))));
    return;
  }
  // Answered once, on the GUI thread; a reply dropped without being called
  // answers an error rather than leaving the page's promise pending.
  struct Answer {
    State* state;
    nlohmann::ordered_json id;
    std::atomic<bool> done{false};
    void deliver(CommandResult result) {
      // exchange returns the old value, so the first caller sees false and goes on. After a normal
      // reply the destructor's call sees true and sends nothing.
      if (done.exchange(true)) return;
      std::string script = webkit_answer_call(invoke_answer(id, result));
      // The reply may come from another thread. The answer is turned into text here, and just that
      // text and the State pointer travel to the GUI thread.
      gtk::post_to_main([state = state, script = std::move(script)] { state->evaluate(script); });
    }
    ~Answer() { deliver(std::unexpected(std::string("Core operation failed"))); }
  };
  // Shared by this function and every copy of the reply callback. When the last owner lets go, the
  // destructor sends the error unless a reply went out before.
  auto answer = std::make_shared<Answer>();
  answer->state = this;
  answer->id = request->id;
  hooks.on_command(request->command, std::move(request->args),
                   [answer](CommandResult result) { answer->deliver(std::move(result)); });
}

// The token must be set before this runs, since it is written into the injected script. The
// scheme, message handler and script are all in place before the page starts to load at the end.
bool GtkPlatform::State::build_window() {
  window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  // The size request acts as the minimum. The default height of 600 equals it, so from 1024 by 600
  // the user can narrow the window down to 374 but not make it lower.
  gtk_widget_set_size_request(window, kMinWindowWidth, kMinWindowHeight);
  if (GdkPixbuf* icon = glyph_pixbuf(128)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  // Closing only hides the window; the application lives on in the tray.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) {
                     gtk_widget_hide(widget);
                     // TRUE stops GTK's default handling, which would destroy the window and leave
                     // the window and view pointers in State dangling.
                     return TRUE;
                   }),
                   nullptr);

  // The page keeps the user's sign-in in its storage: the folder is the
  // user's alone. WebKit creates what it needs inside.
  const auto web_data = options.data_dir / "webview";
  (void)base::private_dir(options.data_dir);
  (void)base::private_dir(web_data);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory",
      (web_data / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context gives the page crypto.subtle and storage; CORS lets its
  // module scripts load from the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(
      content, std::string(kWebKitHandlerName).c_str());
  // The detail after "::" must equal kWebKitHandlerName, or messages sent to the registered
  // handler would not arrive here.
  g_signal_connect(content, "script-message-received::orvalo",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     // The page must send its message as JSON text; a JavaScript object posted
                     // directly is dropped without an answer.
                     if (!jsc_value_is_string(value)) return;
                     gchar* text = jsc_value_to_string(value);
                     static_cast<State*>(data)->on_script_message(text ? text : "");
                     g_free(text);
                   }),
                   this);
  const std::string script = bridge_page_script(BridgeTransport::kWebKit, token);
  const std::string dev = dev_url();
  // WebKit's URL patterns carry no port; the page check on every message
  // (page_is_ours) holds the bridge to the development server's own port.
  std::string dev_pattern;
  if (auto parsed = url::Url::parse(dev); parsed && !dev.empty()) {
    dev_pattern = parsed->scheme() + "://" + parsed->host() + "/*";
  }
  // The list ends at its first null, so without a development pattern it holds the application's
  // pages alone.
  const gchar* allow[] = {kAppPagePattern, dev_pattern.empty() ? nullptr : dev_pattern.c_str(),
                          nullptr};
  // Injection at document start puts window.__ORVALO__ in place before the page's own scripts run.
  // Subframes do not receive the script, nor the token inside it.
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  // Both properties can be set only at construction, so the view is made with g_object_new instead
  // of being adjusted later.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       // No second window: an HTTPS link meant for a new
                       // window goes to the user's browser, anything else
                       // nowhere.
                       auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                       WebKitURIRequest* request = webkit_navigation_action_get_request(
                           webkit_navigation_policy_decision_get_navigation_action(navigation));
                       if (const gchar* uri = webkit_uri_request_get_uri(request)) {
                         if (auto https = https_address(uri)) (void)open_with_default_handler(*https);
                       }
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     // FALSE leaves the decision to WebKit's default handling; response checks go
                     // that way too.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(navigation);
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     const gchar* uri = webkit_uri_request_get_uri(request);
                     if (!uri || !allowed_navigation(uri)) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   nullptr);

  // The container takes over the view's floating reference, so the window owns the view and State
  // merely borrows the pointer.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, dev.empty() ? kAppPage : dev.c_str());
  return true;
}

GtkPlatform::GtkPlatform(std::unique_ptr<State> state) : state_(std::move(state)) {}

GtkPlatform::~GtkPlatform() = default;

// Must be called on the thread that will later call run, because that thread is recorded as the
// GUI thread.
std::expected<std::unique_ptr<GtkPlatform>, std::string> GtkPlatform::create(GtkOptions options) {
  // gtk_init_check reports a missing display to us, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("Cannot open display"));
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->gui_thread = std::this_thread::get_id();
  state->token = random_token();
  g_set_prgname(std::string(kApplicationId).c_str());
  g_set_application_name(std::string(kProductName).c_str());

  state->app = gtk_application_new(std::string(kApplicationId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // Needed for the "query-end" signal that run listens to, and set before registration because GTK
  // joins the session during application startup.
  g_object_set(state->app, "register-session", TRUE, nullptr);
  GError* error = nullptr;
  // Registering finds a running copy on the session bus. Without a bus the
  // application simply runs on its own.
  if (!g_application_register(G_APPLICATION(state->app), nullptr, &error)) {
    std::string reason = error ? error->message : "cannot register the application";
    if (error) g_error_free(error);
    return std::unexpected(reason);
  }
  if (g_application_get_is_remote(G_APPLICATION(state->app))) {
    // Travels over the bus to the running copy, whose "activate" handler then calls on_reopen if
    // it is already activated.
    g_application_activate(G_APPLICATION(state->app));
    state->forwarded = true;
    return std::unique_ptr<GtkPlatform>(new GtkPlatform(std::move(state)));
  }
  state->build_window();
  return std::unique_ptr<GtkPlatform>(new GtkPlatform(std::move(state)));
}

std::filesystem::path GtkPlatform::data_dir() const { return state_->options.data_dir; }

std::filesystem::path GtkPlatform::resource_dir() const { return state_->options.resource_dir; }

// The payload is turned into text on the calling thread, so the caller may change or drop it as
// soon as this returns.
void GtkPlatform::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string script = webkit_event_call(event_message(event, payload));
  State* state = state_.get();
  gtk::post_to_main([state, script = std::move(script)] { state->evaluate(script); });
}

bool GtkPlatform::has_window() const { return state_->window != nullptr; }

// Before the first activation this only records the wish, and the "activate" handler presents the
// window later. On the GUI thread it acts before returning; from elsewhere it is queued.
void GtkPlatform::show_window() {
  State* state = state_.get();
  auto show = [state] {
    state->visible_wanted = true;
    if (state->activated) state->present();
  };
  if (std::this_thread::get_id() == state->gui_thread) show();
  else gtk::post_to_main(show);
}

// Called before run, this clears visible_wanted, so the first activation leaves the window hidden
// and only a later show_window brings it up.
void GtkPlatform::hide_window() {
  State* state = state_.get();
  auto hide = [state] {
    state->visible_wanted = false;
    if (state->window) gtk_widget_hide(state->window);
  };
  if (std::this_thread::get_id() == state->gui_thread) hide();
  else gtk::post_to_main(hide);
}

// One tray per platform. State keeps ownership, so the returned pointer stays valid until the
// platform is destroyed and the caller must not delete it.
std::expected<Tray*, std::string> GtkPlatform::create_tray(
    const std::vector<TrayMenuItem>& items, const std::string& tooltip,
    std::function<void(std::string id)> on_menu) {
  if (state_->tray) return std::unexpected(std::string("The tray exists already"));
  auto tray = gtk::GtkTray::create(items, tooltip, std::move(on_menu));
  if (!tray) return std::unexpected(tray.error());
  state_->tray = std::move(*tray);
  return state_->tray.get();
}

std::expected<void, std::string> GtkPlatform::open_url(const std::string& url) {
  return open_with_default_handler(url);
}

void GtkPlatform::run_on_main(std::function<void()> job) { gtk::post_to_main(std::move(job)); }

bool GtkPlatform::forwarded_to_running_instance() const { return state_->forwarded; }

// Blocks until the main loop ends, then returns the code last given to exit, or 0 if none was.
int GtkPlatform::run(PlatformHooks hooks) {
  State* state = state_.get();
  if (state->forwarded) return 0;
  // Stored before the loop turns, so the first activation and the first page messages already find
  // the hooks.
  state->hooks = std::move(hooks);
  g_signal_connect(state->app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     if (!s->activated) {
                       // The launch of this process: show the window unless the
                       // setup asked for it to stay hidden.
                       s->activated = true;
                       if (s->visible_wanted) s->present();
                       return;
                     }
                     // Another launch handed over to us.
                     if (s->hooks.on_reopen) s->hooks.on_reopen();
                   }),
                   state);
  // Emitted when the desktop session is about to end; it takes the same hook as the termination
  // signals.
  g_signal_connect(state->app, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     if (s->hooks.on_exit_requested) s->hooks.on_exit_requested();
                   }),
                   state);
  std::vector<guint> signal_sources;
  if (state->options.handle_signals) {
    for (int signal_number : {SIGINT, SIGTERM}) {
      // GLib runs this callback from the main loop, not inside the signal handler itself, so the
      // hook may allocate, lock or call GTK.
      signal_sources.push_back(g_unix_signal_add(
          signal_number,
          [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            if (s->hooks.on_exit_requested) s->hooks.on_exit_requested();
            // Keeping the source lets a second signal reach the hook as well, and leaves the
            // source in place for g_source_remove after the loop.
            return G_SOURCE_CONTINUE;
          },
          state));
    }
  }
  // The application stays alive with its window hidden and only the tray.
  g_application_hold(G_APPLICATION(state->app));
  state->running = true;
  g_application_run(G_APPLICATION(state->app), 0, nullptr);
  state->running = false;
  // The sources carry the State pointer, so they are taken down before control returns to an owner
  // who may destroy the platform.
  for (guint id : signal_sources) g_source_remove(id);
  return state->exit_code.load();
}

// The code is stored at once, the quit itself is queued. If exit(3) and then exit(0) are called
// before the loop gets to either job, run returns 0.
void GtkPlatform::exit(int code) {
  state_->exit_code = code;
  State* state = state_.get();
  gtk::post_to_main([state] {
    // A second exit request finds the hold already given back.
    if (!state->quitting) {
      // Balances the single g_application_hold made in run; releasing twice would drive GLib's use
      // count below what was taken.
      state->quitting = true;
      g_application_release(G_APPLICATION(state->app));
    }
    g_application_quit(G_APPLICATION(state->app));
  });
}

}  // namespace orvalo::shell
