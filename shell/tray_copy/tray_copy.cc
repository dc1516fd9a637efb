/*
 * Holds the tray's texts as compile-time tables, finds them by language code, and formats byte
 * rates. Both lookups walk the same list, so a code is supported exactly when it has a row there.
 * The tables have static storage, so the references and string views handed out stay valid for the
 * whole run.
 */
#include "shell/tray_copy/tray_copy.h"

#include <array>
#include <cstdio>

namespace orvalo::shell {
namespace {

// Filled by position: the entries must follow the order of TrayCopy's fields. Swapped entries
// still compile, and a missing one shifts those after it and leaves the last field empty.
constexpr TrayCopy kEnglish{
    "Connection", "Application", "Disconnected", "Connecting…", "Disconnecting…",
    "Connection failed", "Connect", "Disconnect", "Show window", "Rules", "Global", "Direct",
    "Disconnect and quit", "Mode", "Upload", "Download", "System proxy", "Core running",
    "Internet access not verified"};

constexpr TrayCopy kSimplifiedChinese{
    "连接状态", "应用", "未连接", "连接中…", "正在断开…", "连接失败", "连接", "断开连接",
    "显示窗口", "规则", "全局", "直连", "断开并退出", "代理模式", "上传", "下载", "系统代理",
    "内核运行中", "网络连通性未通过"};

constexpr TrayCopy kTraditionalChinese{
    "連線狀態", "應用程式", "未連線", "連線中…", "正在中斷…", "連線失敗", "連線", "中斷連線",
    "顯示視窗", "規則", "全域", "直連", "中斷並結束", "代理模式", "上傳", "下載", "系統代理",
    "核心執行中", "網路連通性未通過"};

constexpr TrayCopy kJapanese{
    "接続状態", "アプリ", "未接続", "接続中…", "切断中…", "接続に失敗", "接続", "切断",
    "ウィンドウを表示", "ルール", "グローバル", "ダイレクト", "切断して終了", "モード",
    "アップロード", "ダウンロード", "システムプロキシ", "コア実行中", "インターネット接続未確認"};

constexpr TrayCopy kKorean{
    "연결 상태", "앱", "연결되지 않음", "연결 중…", "연결 해제 중…", "연결 실패", "연결",
    "연결 해제", "창 표시", "규칙", "전체", "직접", "연결 해제 후 종료", "모드", "업로드",
    "다운로드", "시스템 프록시", "코어 실행 중", "인터넷 연결 확인 실패"};

constexpr TrayCopy kRussian{
    "Подключение", "Приложение", "Не подключено", "Подключение…", "Отключение…",
    "Ошибка подключения", "Подключить", "Отключить", "Показать окно", "Правила", "Глобально",
    "Напрямую", "Отключить и выйти", "Режим", "Отправка", "Загрузка", "Системный прокси",
    "Ядро запущено", "Доступ к интернету не подтверждён"};

struct LocaleTable {
  std::string_view code;
  const TrayCopy* texts;
};

// A new language needs a table and a row here, and the array size must grow with it.
constexpr std::array<LocaleTable, 6> kLocales{{
    {"en-US", &kEnglish},
    {"zh-CN", &kSimplifiedChinese},
    {"zh-TW", &kTraditionalChinese},
    {"ja", &kJapanese},
    {"ko", &kKorean},
    {"ru", &kRussian},
}};

}  // namespace

bool supported_locale(std::string_view code) {
  for (const auto& locale : kLocales) {
    if (locale.code == code) return true;
  }
  return false;
}

const TrayCopy& copy(std::string_view code) {
  for (const auto& locale : kLocales) {
    if (locale.code == code) return *locale.texts;
  }
  return kEnglish;
}

std::string rate(std::uint64_t bytes_per_second) {
  if (bytes_per_second < 1024) return std::to_string(bytes_per_second) + " B/s";
  static constexpr std::array<const char*, 6> kUnits{"KB/s", "MB/s", "GB/s",
                                                      "TB/s", "PB/s", "EB/s"};
  double x = static_cast<double>(bytes_per_second) / 1024.0;
  std::size_t unit = 0;
  // The bound on `unit` keeps the index inside kUnits; the largest input ends at 16 in the last
  // unit.
  while (x >= 1024.0 && unit + 1 < kUnits.size()) {
    x /= 1024.0;
    ++unit;
  }
  // printf rounds on the exact binary value, so 10239 / 1024 (just below 10)
  // prints as "10.0" in the one-decimal form, as intended.
  char text[64];
  // The form is chosen from the unrounded value, so 9.999 takes the one-decimal branch and prints
  // as "10.0".
  std::snprintf(text, sizeof text, x < 10.0 ? "%.1f %s" : "%.0f %s", x, kUnits[unit]);
  return text;
}

}  // namespace orvalo::shell
