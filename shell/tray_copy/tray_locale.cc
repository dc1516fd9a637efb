#include "shell/tray_copy/tray_locale.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>

#include "shell/tray_copy/tray_copy.h"

namespace orvalo::shell {
namespace {

constexpr std::string_view kUnavailable = "Tray state unavailable";
constexpr std::string_view kCannotSave = "Cannot save language";
// The file holds at most a short code; anything longer is not a code.
constexpr std::streamsize kMaxLocaleFileBytes = 64;

// Writes `content` to a fresh temporary name beside `target` and renames it
// into place, so a reader at start never sees half a file.
bool replace_file(const std::filesystem::path& target, std::string_view content) {
  std::random_device random;
  const auto temp = target.parent_path() /
                    ("." + target.filename().string() + "." + std::to_string(random()) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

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
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return std::unexpected(std::string(kCannotSave));
  // The data directory is private to the user.
  ::chmod(dir->c_str(), 0700);
  if (!replace_file(*dir / kLocaleFileName, locale)) {
    return std::unexpected(std::string(kCannotSave));
  }
  return {};
}

}  // namespace orvalo::shell
