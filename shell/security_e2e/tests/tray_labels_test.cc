// Node names with markup in the tray, as the desktop receives them. The tray's
// texts are built from the session (tray_status) and handed to the GTK tray,
// whose AppIndicator publishes the menu over D-Bus (com.canonical.dbusmenu)
// and the tooltip as the item's Title. A panel host then draws those strings;
// so a node called "<b>x</b>", "&amp;" or "HK_01" must arrive as plain text:
// no markup added or interpreted on our side, and underscores escaped the
// way the menu protocol asks ("__" is one underscore, a single one would
// mark an access key and vanish).
//
// The test runs its own X server (Xvfb) and session bus (dbus-daemon) as
// children and reads the exported menu back through a second bus
// connection; it is skipped when either program is missing.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/gtk/gtk_tray.h"
#include "shell/tray/tray_status.h"

// GTK and the indicator keep caches until exit that are not leaks of ours:
// under the address sanitizer this binary checks behaviour, not leaks.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace orvalo::shell {
namespace {

// A child program that reports one line on an inherited pipe: Xvfb its
// display number (-displayfd), dbus-daemon its address (--print-address).
class Reporter {
 public:
  Reporter(std::vector<std::string> argv, const std::string& fd_flag) {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      for (auto& arg : argv) {
        if (arg == "{fd}") arg = fd_flag + std::to_string(report[1]);
      }
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      _exit(127);
    }
    ::close(report[1]);
    // Both print their line within moments; 20 s allows for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait{report[0], POLLIN, 0};
      if (::poll(&wait, 1, 200) <= 0) continue;
      if (::read(report[0], &c, 1) != 1) break;
      if (c == '\n') {
        ok_ = !line_.empty();
        break;
      }
      line_.push_back(c);
    }
    ::close(report[0]);
  }
  ~Reporter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string line_;
};

bool on_path(const char* program) {
  gchar* found = g_find_program_in_path(program);
  g_free(found);
  return found != nullptr;
}

// Runs the default main context until `done` holds (at most 10 s).
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// One D-Bus call from the reading connection, with the tray's own main loop
// turning meanwhile (it answers from this very thread).
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path,
               const char* interface, const char* method, GVariant* parameters) {
  struct Reply {
    GVariant* value = nullptr;
    bool done = false;
  } reply;
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        r->done = true;
      },
      &reply);
  pump_until([&] { return reply.done; });
  return reply.value;
}

// The object paths under `path` that offer `interface`.
void find_objects(GDBusConnection* bus, const std::string& name, const std::string& path,
                  const char* interface, std::vector<std::string>& found, int depth = 0) {
  if (depth > 8) return;
  GVariant* xml = call(bus, name, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
  if (!xml) return;
  const gchar* text = nullptr;
  g_variant_get(xml, "(&s)", &text);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr);
  g_variant_unref(xml);
  if (!node) return;
  if (g_dbus_node_info_lookup_interface(node, interface)) found.push_back(path);
  for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) {
    find_objects(bus, name, (path == "/" ? "" : path) + "/" + (*child)->path, interface, found, depth + 1);
  }
  g_dbus_node_info_unref(node);
}

// Every item label of a GetLayout answer, in menu order.
void collect_labels(GVariant* item, std::vector<std::string>& labels) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(item, "(i@a{sv}@av)", &id, &properties, &children);
  const gchar* label = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &label)) labels.emplace_back(label);
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    GVariant* inner = g_variant_get_variant(child);
    collect_labels(inner, labels);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
}

// How the menu protocol writes a plain text: one underscore as two.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

TEST(TrayLabels, NamesWithMarkupReachTheDesktopAsPlainText) {
  if (!on_path("Xvfb") || !on_path("dbus-daemon")) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  Reporter x({"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, "");
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  Reporter bus_daemon({"dbus-daemon", "--session", "--nofork", "--nosyslog", "{fd}"}, "--print-address=");
  ASSERT_TRUE(bus_daemon.ok()) << "dbus-daemon did not start";
  ::setenv("DISPLAY", (":" + x.line()).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_daemon.line().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility registry started on the bus
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  const TrayCopy& en = copy("en-US");
  auto items = initial_tray_menu(en);
  auto created = gtk::GtkTray::create(items, std::string(kTrayTooltipStart), [](std::string) {});
  ASSERT_TRUE(created.has_value()) << created.error();
  auto& tray = **created;

  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  const std::string name = g_dbus_connection_get_unique_name(own);
  GDBusConnection* reader = g_dbus_connection_new_for_address_sync(
      bus_daemon.line().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(reader, nullptr);

  std::vector<std::string> menus;
  std::vector<std::string> indicators;
  pump_until([&] {
    menus.clear();
    find_objects(reader, name, "/", "com.canonical.dbusmenu", menus);
    return !menus.empty();
  });
  find_objects(reader, name, "/", "org.kde.StatusNotifierItem", indicators);
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_EQ(indicators.size(), 1u);

  auto labels = [&] {
    std::vector<std::string> out;
    GVariant* layout = call(reader, name, menus[0], "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return out;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    collect_labels(root, out);
    g_variant_unref(root);
    g_variant_unref(layout);
    return out;
  };
  auto title = [&] {
    GVariant* value = call(reader, name, indicators[0], "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
    std::string out;
    if (!value) return out;
    GVariant* inner = nullptr;
    g_variant_get(value, "(v)", &inner);
    out = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(value);
    return out;
  };

  const std::string names[] = {
      "<b>bold</b> & <i>italic</i>",
      "<span foreground='red' size='xx-large'>big</span>",
      "&amp; &lt;b&gt; &#60;",
      "HK_01 __ _x_",
      "<img src=x onerror=alert(1)>",
      "%s %n %d",
      "a\u202e\u200bb",
  };
  for (const auto& node : names) {
    Snapshot snapshot;
    snapshot.phase = "connected";
    snapshot.selected = node;
    snapshot.system_proxy = true;
    snapshot.connectivity = "reachable";
    const std::string status = tray_status_text(snapshot, en);
    ASSERT_EQ(status, node + std::string(kTraySeparator) + std::string(en.route_system_proxy));
    for (const auto& [id, text] : tray_menu_texts(en, status, true, "rule")) tray.set_item_text(id, text);
    const std::string tooltip = tray_tooltip_text(en, status, 1024, 2048);
    tray.set_tooltip(tooltip);

    std::vector<std::string> shown;
    const bool arrived = pump_until([&] {
      shown = labels();
      return std::find(shown.begin(), shown.end(), menu_label(status)) != shown.end();
    });
    EXPECT_TRUE(arrived) << node << ": the menu reads " << ::testing::PrintToString(shown);
    std::string published;
    pump_until([&] { return (published = title()) == tooltip; });
    EXPECT_EQ(published, tooltip) << node;
  }
  g_object_unref(reader);
  g_object_unref(own);
}

}  // namespace
}  // namespace orvalo::shell
