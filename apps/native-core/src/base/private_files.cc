#include "base/private_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace orvalo::base {
namespace {

// Closes a descriptor when the scope ends, retrying nothing: close(2) must not
// be retried on Linux.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr const char* kCannotCreateFile = "无法创建运行文件";
constexpr const char* kCannotWriteFile = "无法保存运行文件";

}  // namespace

std::expected<void, std::string> private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec || !std::filesystem::is_directory(path, ec)) {
    return std::unexpected("无法创建私密运行目录");
  }
  if (::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected("无法保护运行目录");
  }
  return {};
}

std::expected<void, std::string> private_write(const std::filesystem::path& path,
                                               std::string_view bytes, bool executable) {
  // O_EXCL with O_CREAT refuses any existing entry, a symbolic link included.
  const mode_t mode = executable ? 0700 : 0600;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    return std::unexpected(kCannotCreateFile);
  }
  FdCloser closer{fd};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(kCannotWriteFile);
    }
    done += static_cast<std::size_t>(n);
  }
  closer.fd = -1;
  if (::close(fd) != 0) {
    return std::unexpected(kCannotWriteFile);
  }
  return {};
}

std::expected<void, std::string> replace_private_file(const std::filesystem::path& dir,
                                                      std::string_view final_name,
                                                      std::string_view temp_name,
                                                      std::string_view bytes,
                                                      std::string_view rename_failure) {
  if (auto made = private_dir(dir); !made) {
    return made;
  }
  const std::filesystem::path temp = dir / std::string(temp_name);
  if (auto written = private_write(temp, bytes); !written) {
    // A write that broke off (a full disk) leaves our partial file behind;
    // it goes, so that failed saves do not pile up temporary files. A name
    // that could not be created at all is not ours to remove.
    if (written.error() != kCannotCreateFile) ::unlink(temp.c_str());
    return written;
  }
  const std::filesystem::path target = dir / std::string(final_name);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(std::string(rename_failure));
  }
  return {};
}

std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno == ENOENT ? ReadFailure::missing : ReadFailure::failed);
  }
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(ReadFailure::failed);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure::failed);
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      return std::unexpected(ReadFailure::failed);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace orvalo::base
