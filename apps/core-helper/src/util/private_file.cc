/*
 * Replaces a file in one step by writing a temporary neighbour, flushing it and renaming it over
 * the target, and creates missing directories from the outermost inwards.
 */
#include "util/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

namespace orvalo::helper {

bool make_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) {
    return false;
  }
  struct stat info {};
  // lstat does not follow links, so a link to a directory fails the test. An existing directory
  // keeps its mode.
  if (::lstat(dir.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode);
  }
  // The root is its own parent, so the inequality ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir && !make_private_dir(dir.parent_path())) {
    return false;
  }
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_private_file(const std::filesystem::path& path, const std::string& data) {
  auto dir = path.parent_path();
  if (!make_private_dir(dir)) {
    return false;
  }
  std::random_device random;
  // In the same directory, because rename cannot cross file systems.
  auto temp = dir / (".tmp-" + std::to_string(random()) + "-" + path.filename().string());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so a crash does not leave the final name on unwritten data.
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool read_small_file(const std::filesystem::path& path, std::string& out, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  // `out` is filled even when the size makes this false, so check the result first.
  return out.size() <= limit;
}

}  // namespace orvalo::helper
