#include "shell/tray_copy/tray_locale.h"

#include <fstream>

#include "base/private_files.h"
#include "base/random_id.h"
#include "shell/tray_copy/tray_copy.h"

namespace orvalo::shell {
namespace {

constexpr std::string_view kUnavailable = "Tray state unavailable";
constexpr std::string_view kCannotSave = "Cannot save language";
// The file holds at most a short code; anything longer is not a code.
constexpr std::streamsize kMaxLocaleFileBytes = 64;

}  // namespace

TrayLocale::TrayLocale(std::string code) : code_(std::move(code)) {}

std::expected<std::string, std::string> TrayLocale::get() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(std::string(kUnavailable));
  return code_;
}

std::expected<void, std::string> TrayLocale::set(std::string code) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(std::string(kUnavailable));
  code_ = std::move(code);
  return {};
}

void TrayLocale::poison() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

std::string load_tray_locale(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kLocaleFileName, std::ios::binary);
  if (!in) return std::string(kDefaultLocale);
  std::string content(static_cast<std::size_t>(kMaxLocaleFileBytes) + 1, '\0');
  in.read(content.data(), kMaxLocaleFileBytes + 1);
  content.resize(static_cast<std::size_t>(in.gcount()));
  // A supported code is plain ASCII, so the byte comparison also rejects any
  // content that is not valid UTF-8.
  if (!supported_locale(content)) return std::string(kDefaultLocale);
  return content;
}

std::expected<void, std::string> set_tray_locale(TrayLocale& tray_locale, std::string_view locale,
                                                 const DataDirResolver& data_dir) {
  if (!supported_locale(locale)) return std::unexpected(std::string("Unsupported locale"));
  if (auto switched = tray_locale.set(std::string(locale)); !switched) return switched;

  auto dir = data_dir();
  if (!dir) return std::unexpected(std::string("App data unavailable"));
  // The data directory is the user's alone; the file is replaced by rename
  // so the next start never reads half a code.
  const std::string temp_name = "." + std::string(kLocaleFileName) + "." + base::uuid_v4_simple();
  if (!base::replace_private_file(*dir, kLocaleFileName, temp_name, locale, kCannotSave)) {
    return std::unexpected(std::string(kCannotSave));
  }
  return {};
}

}  // namespace orvalo::shell
