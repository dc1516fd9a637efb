// Names of the service's files, the safety check of installed files and the
// digest that tells whether the installed binary is the application's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

#include "service/service.h"

namespace orvalo::service {

// Reads the environment on each call and treats an empty variable like an unset one, so the
// defaults stay in force. The uid is the real one, not the effective one.
Options Options::standard() {
  Options options;
  if (const char* root = std::getenv("ORVALO_SERVICE_ROOT"); root != nullptr && *root != '\0') {
    options.root = root;
  }
  if (const char* command = std::getenv("ORVALO_SERVICE_AUTHORIZER");
      command != nullptr && *command != '\0') {
    options.authorizer = command;
  }
  options.uid = getuid();
  return options;
}

// The uid keeps each user's service apart: 1000 gives com.orvalo.apps.tun.1000, and the directory,
// unit and socket names all build on it.
std::string label(uid_t uid) { return "com.orvalo.apps.tun." + std::to_string(uid); }

std::filesystem::path directory(const Options& options, uid_t uid) {
  // The appended part must stay relative: joining a path that begins with a slash would discard
  // options.root.
  return options.root / "usr/local/libexec" / label(uid);
}

std::filesystem::path binary(const Options& options, uid_t uid) {
  return directory(options, uid) / "orvalo-core-helper";
}

std::filesystem::path unit(const Options& options, uid_t uid) {
  return options.root / "etc/systemd/system" / (label(uid) + ".service");
}

std::filesystem::path socket_path(const Options& options, uid_t uid) {
  return options.root / "run" / (label(uid) + ".sock");
}

std::filesystem::path staging_parent(const Options& options) { return options.root / "tmp"; }

// lstat does not follow links, so a symlink fails the regular-file test even if its target would
// pass. Mode 0755 is accepted, 0775 is not.
bool installed_safely(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Hashes the file in 64 KiB chunks with SHA-256. Failures inside the loop only clear ok, so the
// descriptor is closed on each path before an error is returned.
std::expected<std::string, std::string> digest(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(message::kCannotReadBinary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  char chunk[65536];
  while (ok) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(context.get(), chunk, static_cast<std::size_t>(got)) == 1;
  }
  close(fd);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok || EVP_DigestFinal_ex(context.get(), value, &size) != 1) {
    return std::unexpected(message::kCannotVerify);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0x3f becomes "3f", and the 32 digest bytes give 64 characters.
    text.push_back(kHex[value[i] >> 4]);
    text.push_back(kHex[value[i] & 0xf]);
  }
  return text;
}

}  // namespace orvalo::service
