/*
 * Checks the functions that build the tray's texts: a hand-made Snapshot or plain values go in
 * together with one language's TrayCopy, and the resulting strings are compared literally. The
 * status text is an input to both the menu texts and the tooltip; those cases pass it as a fixed
 * string, so each builder is tested on its own. No Runtime or tray object is needed.
 */
#include "shell/tray/tray_status.h"

#include <gtest/gtest.h>

namespace orvalo::shell {
namespace {

// Sets just the fields these cases vary; the rest of the Snapshot keeps its defaults.
Snapshot connected(std::string node, bool tun, bool system_proxy, std::string connectivity) {
  Snapshot s;
  s.phase = "connected";
  s.selected = std::move(node);
  s.tun = tun;
  s.system_proxy = system_proxy;
  s.connectivity = std::move(connectivity);
  return s;
}

TEST(TrayStatusText, ConnectedNamesNodeRouteAndReachability) {
  const TrayCopy& en = copy("en-US");
  struct Case {
    Snapshot snapshot;
    const char* text;
  };
  // TUN wins when both routes are on, and with neither the text says the core is running. The
  // warning follows for "unreachable" and "unchecked" but not for "reachable". An empty node name
  // still keeps its separator, hence the leading " · ".
  const Case cases[] = {
      {connected("HK 01", true, false, "unreachable"), "HK 01 · TUN · Internet access not verified"},
      {connected("HK 01", false, true, "unchecked"),
       "HK 01 · System proxy · Internet access not verified"},
      {connected("HK 01", false, false, "reachable"), "HK 01 · Core running"},
      {connected("HK 01", true, true, "reachable"), "HK 01 · TUN"},
      {connected("", false, true, "reachable"), " · System proxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_status_text(c.snapshot, en), c.text);
  EXPECT_EQ(tray_status_text(connected("東京", false, true, "reachable"), copy("ja")),
            "東京 · システムプロキシ");
}

TEST(TrayStatusText, OtherPhasesUseTheirEntry) {
  const TrayCopy& zh = copy("zh-CN");
  struct Case {
    const char* phase;
    const char* text;
  };
  // Phases are matched exactly: "Connected" with a capital, an unknown phase and an empty one all
  // read as disconnected.
  const Case cases[] = {{"connecting", "连接中…"},     {"disconnecting", "正在断开…"},
                        {"failed", "连接失败"},         {"disconnected", "未连接"},
                        {"ready", "未连接"},            {"Connected", "未连接"},
                        {"", "未连接"}};
  for (const auto& c : cases) {
    Snapshot s;
    s.phase = c.phase;
    // A node is selected on purpose, to show that its name stays out of the text unless the phase
    // is "connected".
    s.selected = "HK 01";
    EXPECT_EQ(tray_status_text(s, zh), c.text) << c.phase;
  }
}

TEST(TrayMenu, OrderIdsAndEnabledFlags) {
  const auto menu = initial_tray_menu(copy("en-US"));
  struct Expected {
    const char* id;
    const char* text;
    bool enabled;
    bool separator;
  };
  const Expected expected[] = {
      {"connection-heading", "Connection", false, false},
      {"info", "Disconnected", false, false},
      {"toggle", "Connect", true, false},
      {"", "", false, true},
      {"mode-info", "Mode: Rules", false, false},
      {"rule", "Rules", true, false},
      {"global", "Global", true, false},
      {"direct", "Direct", true, false},
      {"", "", false, true},
      {"application-heading", "Application", false, false},
      {"show", "Show window", true, false},
      {"quit", "Disconnect and quit", true, false},
  };
  // Must be an ASSERT: the loop runs to menu.size() and would read past `expected` if the menu
  // were longer.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].separator, expected[i].separator) << i;
    if (expected[i].separator) continue;
    EXPECT_EQ(menu[i].id, expected[i].id) << i;
    EXPECT_EQ(menu[i].text, expected[i].text) << i;
    EXPECT_EQ(menu[i].enabled, expected[i].enabled) << i;
  }
}

TEST(TrayMenu, ModeInfoFollowsTheMode) {
  const TrayCopy& en = copy("en-US");
  EXPECT_EQ(mode_info_text(en, "global"), "Mode: Global");
  EXPECT_EQ(mode_info_text(en, "direct"), "Mode: Direct");
  // Anything but "global" and "direct" reads as Rules, including the capitalised "Global".
  for (const char* mode : {"rule", "", "Global", "script"}) {
    EXPECT_EQ(mode_info_text(en, mode), "Mode: Rules") << mode;
  }
  EXPECT_EQ(mode_info_text(copy("ru"), "direct"), "Режим: Напрямую");
}

TEST(TrayMenu, TickTextsCoverAllTenItems) {
  auto texts = tray_menu_texts(copy("en-US"), "HK 01 · TUN", true, "global");
  ASSERT_EQ(texts.size(), 10u);
  // Repeated ids would collapse in the map, so a size of 10 also proves that the ids are distinct.
  std::map<std::string, std::string> by_id(texts.begin(), texts.end());
  EXPECT_EQ(by_id.size(), 10u);
  EXPECT_EQ(by_id["info"], "HK 01 · TUN");
  EXPECT_EQ(by_id["toggle"], "Disconnect");
  EXPECT_EQ(by_id["mode-info"], "Mode: Global");
  // The toggle text sits at index 3 here but at index 2 in the initial menu, so the two lists must
  // be matched by id, not by position.
  EXPECT_EQ(tray_menu_texts(copy("en-US"), "x", false, "rule")[3].second, "Connect");
}

TEST(TrayTooltip, StatusAndBothRates) {
  EXPECT_EQ(tray_tooltip_text(copy("en-US"), "Disconnected", 0, 0),
            "Orvalo · Disconnected\nUpload: 0 B/s\nDownload: 0 B/s");
  // Upload comes first. Units step by 1024: 1536 / 1024 gives 1.5 KB/s, and 123456789 / 1048576 is
  // about 117.7, shown rounded as 118 MB/s.
  EXPECT_EQ(tray_tooltip_text(copy("ko"), "연결 중…", 1536, 123456789),
            "Orvalo · 연결 중…\n업로드: 1.5 KB/s\n다운로드: 118 MB/s");
}

}  // namespace
}  // namespace orvalo::shell
