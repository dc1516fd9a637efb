// The tray of the `gtk` platform: an Ayatana AppIndicator with a GTK menu.
//
// The icon is an SVG drawn by tray_display and written, as a "-symbolic"
// icon, to a private temporary folder that is the indicator's icon theme
// path; each update gets a fresh name because indicator hosts cache icons by
// name. While not connected the
// glyph is the icon and the status text is the indicator's label; the
// indicator has no tooltip, so the tooltip text becomes its title, which
// hosts show on hover or read out.
//
// Threads: created on the GUI thread; its Tray methods may be called from
// any thread and hand over with g_idle_add. `update_icon` waits until the GUI
// thread has applied the picture.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform/platform.h"

namespace orvalo::shell::gtk {

class GtkTray final : public Tray {
 public:
  static std::expected<std::unique_ptr<GtkTray>, std::string> create(
      const std::vector<TrayMenuItem>& items, const std::string& tooltip,
      std::function<void(std::string id)> on_menu);
  ~GtkTray() override;

  void set_item_text(const std::string& id, const std::string& text) override;
  void set_tooltip(const std::string& text) override;
  void update_icon(const TrayIconState& state) override;

  struct State;

 private:
  explicit GtkTray(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace orvalo::shell::gtk
