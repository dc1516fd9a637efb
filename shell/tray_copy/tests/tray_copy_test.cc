/*
 * Pins the language lookup, the text tables and the rate formatter. Lookup must match codes byte
 * for byte and otherwise give English. The table tests sample entries by field name, because the
 * tables are filled by position with fields of one type, so a slipped entry would still compile.
 * The rate cases sit on the edges where the unit or the number of decimals changes.
 */
#include "shell/tray_copy/tray_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

namespace orvalo::shell {
namespace {

TEST(SupportedLocale, ExactCodesOnly) {
  for (const char* code : {"en-US", "zh-CN", "zh-TW", "ja", "ko", "ru"}) {
    EXPECT_TRUE(supported_locale(code)) << code;
  }
  // Near misses in case, length and surrounding whitespace: nothing is trimmed or folded before
  // the comparison.
  for (const char* code : {"", "en", "en-us", "EN-US", "zh-cn", "zh", "JA", "ko\n", " ru", "ja ",
                           "de", "zh-Hans"}) {
    EXPECT_FALSE(supported_locale(code)) << '"' << code << '"';
  }
}

TEST(Copy, UnsupportedCodesFallBackToEnglish) {
  const TrayCopy& english = copy("en-US");
  for (const char* code : {"", "fr", "zh-cn", "EN-US", "ja\n"}) {
    // Compares addresses, not texts: the fallback has to be the English table itself.
    EXPECT_EQ(&copy(code), &english) << code;
  }
  EXPECT_EQ(english.quit, "Disconnect and quit");
  EXPECT_EQ(english.network_failed, "Internet access not verified");
}

// A column swapped or an entry shifted shows up as the wrong text here.
TEST(Copy, EachLanguageHasItsOwnColumn) {
  struct Case {
    const char* code;
    const char* connection_heading;
    const char* quit;
    const char* network_failed;
  };
  const Case cases[] = {
      {"zh-CN", "连接状态", "断开并退出", "网络连通性未通过"},
      {"zh-TW", "連線狀態", "中斷並結束", "網路連通性未通過"},
      {"ja", "接続状態", "切断して終了", "インターネット接続未確認"},
      {"ko", "연결 상태", "연결 해제 후 종료", "인터넷 연결 확인 실패"},
      {"ru", "Подключение", "Отключить и выйти", "Доступ к интернету не подтверждён"},
  };
  for (const auto& c : cases) {
    const TrayCopy& texts = copy(c.code);
    EXPECT_EQ(texts.connection_heading, c.connection_heading) << c.code;
    EXPECT_EQ(texts.quit, c.quit) << c.code;
    EXPECT_EQ(texts.network_failed, c.network_failed) << c.code;
  }
  EXPECT_EQ(copy("ko").status_disconnected, "연결되지 않음");
  EXPECT_EQ(copy("ru").route_core, "Ядро запущено");
  EXPECT_EQ(copy("zh-TW").application_heading, "應用程式");
}

TEST(Copy, EllipsisIsOneCharacter) {
  for (const char* code : {"en-US", "zh-CN", "zh-TW", "ja", "ko", "ru"}) {
    const TrayCopy& texts = copy(code);
    for (std::string_view text : {texts.status_connecting, texts.status_disconnecting}) {
      // The tables must use the single character U+2026; the search below also rejects three full
      // stops anywhere in the text.
      EXPECT_TRUE(text.ends_with("\u2026")) << code << ": " << text;
      EXPECT_EQ(text.find("..."), std::string_view::npos) << code;
    }
  }
}

TEST(Copy, NoEntryIsEmptyAndLanguagesDiffer) {
  std::set<std::string_view> shows;
  for (const char* code : {"en-US", "zh-CN", "zh-TW", "ja", "ko", "ru"}) {
    const TrayCopy& t = copy(code);
    for (std::string_view text :
         {t.connection_heading, t.application_heading, t.status_disconnected, t.status_connecting,
          t.status_disconnecting, t.status_failed, t.action_connect, t.action_disconnect, t.show,
          t.rule, t.global, t.direct, t.quit, t.mode_label, t.upload_label, t.download_label,
          t.route_system_proxy, t.route_core, t.network_failed}) {
      EXPECT_FALSE(text.empty()) << code;
    }
    // The set drops duplicates, so two codes wired to one table, or a "show" text copied between
    // languages, would leave fewer than six.
    shows.insert(t.show);
  }
  EXPECT_EQ(shows.size(), 6u);
}

TEST(Rate, FormatsLikeTheTray) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The pairs around a boundary matter most. 10239 / 1024 is just under 10 and keeps one decimal,
  // giving "10.0", while 10240 is exactly 10 and loses it. 1048575 is still below 1024 KB, so it
  // rounds to "1024 KB/s" instead of moving to MB. The largest 64-bit value becomes 2^64 as a
  // double, which is 16 EB.
  const Case cases[] = {
      {0, "0 B/s"},
      {1, "1 B/s"},
      {1023, "1023 B/s"},
      {1024, "1.0 KB/s"},
      {1536, "1.5 KB/s"},
      {10239, "10.0 KB/s"},
      {10240, "10 KB/s"},
      {1048575, "1024 KB/s"},
      {1048576, "1.0 MB/s"},
      {123456789, "118 MB/s"},
      {1ull << 30, "1.0 GB/s"},
      {1ull << 40, "1.0 TB/s"},
      {1ull << 50, "1.0 PB/s"},
      {1ull << 60, "1.0 EB/s"},
      {std::numeric_limits<std::uint64_t>::max(), "16 EB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(rate(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace orvalo::shell
