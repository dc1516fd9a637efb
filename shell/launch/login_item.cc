#include "shell/launch/login_item.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace orvalo::shell {
namespace {

constexpr std::string_view kEntryName = "com.orvalo.apps.desktop";
// An autostart entry is a few hundred bytes; a larger file is not ours.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Writes the whole entry under a temporary name and renames it into place,
// so a desktop session starting meanwhile never reads half an entry.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              const std::string& content) {
  std::random_device random;
  const auto temp =
      target.parent_path() / ("." + target.filename().string() + "." + std::to_string(random()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t written = 0;
  int error = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(error)));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> autostart_exec_value(
    const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (path.empty() || path.find_first_of("\n\r") != std::string::npos || path.front() != '/') {
    return std::unexpected(std::string("the executable path cannot be written to an autostart entry"));
  }
  // Exec quoting: reserved characters need the argument in double quotes,
  // inside which ", `, $ and \ are escaped; "%" is a field code and doubles.
  // Then the value's own escape rule doubles every backslash once more.
  static constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
  std::string argument;
  const bool quote = path.find_first_of(kReserved) != std::string::npos;
  for (char c : path) {
    if (c == '%') {
      argument += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      argument += '\\';
      argument += c;
    } else {
      argument += c;
    }
  }
  if (quote) argument = "\"" + argument + "\"";
  std::string value;
  for (char c : argument) {
    if (c == '\\') value += "\\\\";
    else value += c;
  }
  return value + " " + std::string(kAutostartArgument);
}

bool is_installed_copy(const std::filesystem::path& executable) {
  std::error_code error;
  for (auto dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", error)) return false;
    if (dir == dir.root_path()) break;
  }
  return true;
}

XdgAutostartItem::XdgAutostartItem(std::filesystem::path config_dir,
                                   std::filesystem::path executable)
    : config_dir_(std::move(config_dir)), executable_(std::move(executable)) {}

std::filesystem::path XdgAutostartItem::entry_path() const {
  return config_dir_ / "autostart" / kEntryName;
}

std::expected<bool, std::string> XdgAutostartItem::is_enabled() const {
  const auto path = entry_path();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error) return std::unexpected(error.message());
    return false;
  }
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::unexpected(path.string() + " is not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("cannot open ") + path.string());
  std::string content(kMaxEntryBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(kMaxEntryBytes + 1));
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kMaxEntryBytes) return std::unexpected(std::string("entry too large"));

  // Only keys of the [Desktop Entry] group count; later groups (actions) may
  // carry keys of the same names.
  bool in_entry = false;
  bool enabled = true;
  std::istringstream lines(content);
  std::string raw;
  while (std::getline(lines, raw)) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  }
  return enabled;
}

std::expected<void, std::string> XdgAutostartItem::set_enabled(bool enabled) {
  auto exec = autostart_exec_value(executable_);
  if (!exec) return std::unexpected(exec.error());
  const auto dir = config_dir_ / "autostart";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(error.message());
  std::string content = "[Desktop Entry]\n";
  content += "Type=Application\n";
  content += "Name=Tesmo网络加速\n";
  content += "Exec=" + *exec + "\n";
  content += "Terminal=false\n";
  content += "NoDisplay=true\n";
  content += std::string("Hidden=") + (enabled ? "false" : "true") + "\n";
  content += std::string("X-GNOME-Autostart-enabled=") + (enabled ? "true" : "false") + "\n";
  return replace_file(entry_path(), content);
}

std::expected<bool, std::string> login_startup(
    std::optional<bool> enabled,
    const std::expected<std::filesystem::path, std::string>& executable, LoginItem& item) {
  if (!executable) return std::unexpected(std::string("Cannot locate application"));
  if (!is_installed_copy(*executable)) {
    return std::unexpected(
        std::string("Launch at login requires an installed copy of the application"));
  }
  if (enabled) {
    if (auto changed = item.set_enabled(*enabled); !changed) {
      return std::unexpected("Cannot update login item: " + changed.error());
    }
  }
  auto state = item.is_enabled();
  if (!state) return std::unexpected("Cannot read login item: " + state.error());
  return *state;
}

}  // namespace orvalo::shell
