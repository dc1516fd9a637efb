#include "shell/platform/gtk/gtk_tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "shell/platform/common/desktop.h"
#include "shell/platform/gtk/main_thread.h"
#include "shell/tray_display/tray_display.h"

namespace orvalo::shell::gtk {
namespace {

// Icons are SVG documents named "-symbolic" in the indicator's own icon
// folder: hosts then draw them in the panel's text colour, as a menu bar does
// with template images, and sharp at any panel height.
constexpr std::string_view kGlyphIcon = "orvalo-glyph-symbolic";
// How long the status loop waits for the GUI thread to draw the icon. The
// GUI thread never waits for the loop, so this only bounds the wait when the
// main loop has already ended at exit.
constexpr std::chrono::seconds kIconUpdateLimit{2};

// Menu texts carry node names from the subscription. The indicator hands
// labels to the panel host over D-Bus, where a single underscore marks an
// access key and is not drawn; so every underscore is doubled and the item
// reads its label with mnemonics on, which GTK and the host both show as one
// literal underscore. Markup is never enabled: "<b>" stays text.
std::string literal_label(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

}  // namespace

struct GtkTray::State {
  std::thread::id gui_thread;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*> items;
  std::function<void(std::string)> on_menu;
  std::filesystem::path icon_dir;
  std::string last_icon;
  std::uint64_t icon_serial = 0;

  ~State() {
    if (indicator) g_object_unref(indicator);
    std::error_code error;
    if (!icon_dir.empty()) std::filesystem::remove_all(icon_dir, error);
  }

  // Writes an icon under a fresh name (hosts cache icons by name) and
  // returns the name.
  std::string write_icon(std::string_view svg, std::string name = {}) {
    if (name.empty()) name = "orvalo-tray-" + std::to_string(++icon_serial) + "-symbolic";
    std::ofstream(icon_dir / (name + ".svg"), std::ios::binary) << svg;
    return name;
  }

  void apply(const TrayIconState& state) {
    if (!indicator) return;
    std::string icon(kGlyphIcon);
    std::string label;
    if (state.connected) {
      if (auto svg = render_connected_svg(state.upload, state.download)) icon = write_icon(*svg);
    } else {
      label = disconnected_title(state.status_text);
    }
    app_indicator_set_icon_full(indicator, icon.c_str(), state.status_text.c_str());
    app_indicator_set_label(indicator, label.c_str(), label.c_str());
    // The previous picture is no longer shown; the glyph stays for reuse.
    std::error_code error;
    if (!last_icon.empty() && last_icon != kGlyphIcon && last_icon != icon) {
      std::filesystem::remove(icon_dir / (last_icon + ".svg"), error);
    }
    last_icon = icon;
  }
};

GtkTray::GtkTray(std::shared_ptr<State> state) : state_(std::move(state)) {}

GtkTray::~GtkTray() = default;

std::expected<std::unique_ptr<GtkTray>, std::string> GtkTray::create(
    const std::vector<TrayMenuItem>& items, const std::string& tooltip,
    std::function<void(std::string id)> on_menu) {
  auto state = std::make_shared<State>();
  state->gui_thread = std::this_thread::get_id();
  state->on_menu = std::move(on_menu);

  // The icons change every second while connected: they go to the user's
  // runtime folder (memory-backed on most systems) when there is one.
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), "orvalo-tray-XXXXXX", nullptr);
  if (!g_mkdtemp_full(dir, 0700)) {
    g_free(dir);
    GError* error = nullptr;
    dir = g_dir_make_tmp("orvalo-tray-XXXXXX", &error);  // mode 0700
    if (!dir) {
      std::string reason = error ? error->message : "cannot create the icon folder";
      if (error) g_error_free(error);
      return std::unexpected("Cannot build the tray icon: " + reason);
    }
  }
  state->icon_dir = dir;
  g_free(dir);
  state->write_icon(glyph_svg(), std::string(kGlyphIcon));

  state->menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_mnemonic(literal_label(item.text).c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      state->items[item.id] = widget;
      struct Choice {
        std::weak_ptr<State> state;
        std::string id;
      };
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* choice = static_cast<Choice*>(data);
            if (auto owner = choice->state.lock(); owner && owner->on_menu) owner->on_menu(choice->id);
          }),
          new Choice{state, item.id}, [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
          G_CONNECT_DEFAULT);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), widget);
  }
  gtk_widget_show_all(state->menu);

  // Without a StatusNotifier host on the session bus the indicator falls back
  // to a GtkStatusIcon and, on every change, looks for its icon folder in
  // GTK's icon search path. libayatana-appindicator 0.5.92 ends that search
  // only on a match (its loop test is inverted), so while the folder is not
  // yet listed it reads on past the end of the list until it meets a
  // non-NULL word; on a fresh, zeroed heap page it runs into unmapped memory.
  // With the folder listed first the search stops at it, and the status icon
  // finds our pictures the same way.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), state->icon_dir.c_str());

  state->indicator = app_indicator_new_with_path(
      std::string(kApplicationId).c_str(), std::string(kGlyphIcon).c_str(),
      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, state->icon_dir.c_str());
  if (!state->indicator) return std::unexpected(std::string("Cannot build the tray icon"));
  // The id "connection" names the icon to the desktop; the indicator's own id
  // is the application's, so hosts group it with the application.
  app_indicator_set_title(state->indicator, tooltip.c_str());
  app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<GtkTray>(new GtkTray(std::move(state)));
}

void GtkTray::set_item_text(const std::string& id, const std::string& text) {
  std::weak_ptr<State> weak = state_;
  post_to_main([weak, id, text] {
    auto state = weak.lock();
    if (!state) return;
    if (auto it = state->items.find(id); it != state->items.end()) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), literal_label(text).c_str());
    }
  });
}

void GtkTray::set_tooltip(const std::string& text) {
  std::weak_ptr<State> weak = state_;
  post_to_main([weak, text] {
    if (auto state = weak.lock(); state && state->indicator) {
      app_indicator_set_title(state->indicator, text.c_str());
    }
  });
}

void GtkTray::update_icon(const TrayIconState& icon) {
  if (std::this_thread::get_id() == state_->gui_thread) {
    state_->apply(icon);
    return;
  }
  // The promise is kept by the job; whether the job runs or is dropped with
  // the loop, destroying it releases the wait.
  struct Done {
    std::promise<void> promise;
    ~Done() { promise.set_value(); }
  };
  auto done = std::make_shared<Done>();
  std::future<void> drawn = done->promise.get_future();
  std::weak_ptr<State> weak = state_;
  post_to_main([weak, icon, done = std::move(done)] {
    if (auto state = weak.lock()) state->apply(icon);
  });
  drawn.wait_for(kIconUpdateLimit);
}

}  // namespace orvalo::shell::gtk
