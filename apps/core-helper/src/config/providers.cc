/*
 * Turns the configured rule providers into parsed rule sets and attaches them to the rules that
 * use them. For each provider a fresh saved file is preferred; otherwise the content is downloaded
 * and saved, and if the download fails a saved file of any age is tried. The first provider that
 * yields no content or does not parse ends the whole load with an error. Rules are bound only
 * after every set has loaded. The provider paths must already have passed the check made when the
 * configuration is loaded.
 */
#include "config/providers.h"

#include "util/private_file.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace orvalo::helper {
namespace {

// Applies both to downloads and to saved files, so neither source can fill memory.
constexpr std::size_t kMaxProviderBytes = 8 * 1024 * 1024;

struct Download {
  std::string body;
  bool too_large = false;
};

// The libcurl write callback, called once for each piece of the body. Returning a count other than
// the one given makes libcurl abort the transfer, which is how an oversized body is stopped early.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  std::size_t bytes = size * count;
  if (download->body.size() + bytes > kMaxProviderBytes) {
    download->too_large = true;
    return 0;
  }
  download->body.append(data, bytes);
  return bytes;
}

// A timeout is kept apart from other failures because load_rule_sets reports it with its own
// message.
enum class FetchError { kNone, kTimeout, kFailed };

// Runs one blocking download. The body is handed over only on full success, so a broken transfer
// leaves the caller's string untouched.
FetchError fetch(const std::string& url, std::chrono::milliseconds timeout, std::string& body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return FetchError::kFailed;
  }
  Download download;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have their own protocol list, so a redirect from https to plain http also fails.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which matters in a process with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Makes HTTP statuses of 400 and above fail; otherwise an error page would be saved and parsed
  // as rules.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "orvalo-core-helper");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  if (const char* ca = std::getenv("ORVALO_PROVIDER_CA_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  }
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return FetchError::kTimeout;
  }
  if (code != CURLE_OK || download.too_large) {
    return FetchError::kFailed;
  }
  body = std::move(download.body);
  return FetchError::kNone;
}

// A saved provider file is used only when it is a plain file directly inside
// a real providers directory. A symbolic link there, or a providers directory
// that is itself a link, is never followed: the core would otherwise take a
// file from anywhere as its rules (and, run by the privileged service, read
// files its user may not).
bool read_provider_file(const std::filesystem::path& path, std::string& out) {
  struct stat dir {};
  if (::lstat(path.parent_path().c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    return false;
  }
  // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps open from hanging
  // on a FIFO. The checks below use the open descriptor, so they concern the very file that is
  // read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::size_t>(info.st_size) <= kMaxProviderBytes;
  out.clear();
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked again after each read, because the file may grow after fstat gave its size.
    ok = out.size() <= kMaxProviderBytes;
  }
  ::close(fd);
  return ok;
}

bool fresh(const std::filesystem::path& path, unsigned interval_seconds) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  // An interval of 0 means the file never expires. With 86400, a file written 3600 s ago is fresh
  // and one written 90000 s ago is not.
  return interval_seconds == 0 || ::time(nullptr) - info.st_mtime < static_cast<long>(interval_seconds);
}

}  // namespace

ProviderOptions default_provider_options() {
  ProviderOptions options;
  std::error_code error;
  options.base_dir = std::filesystem::current_path(error);
  if (const char* value = std::getenv("ORVALO_PROVIDER_TIMEOUT_MS"); value != nullptr) {
    long ms = std::strtol(value, nullptr, 10);
    // Text that is not a number gives 0 from strtol, so it is ignored like other values outside 1
    // to 120000 ms, and the default stays.
    if (ms > 0 && ms <= 120000) {
      options.timeout = std::chrono::milliseconds(ms);
    }
  }
  return options;
}

std::expected<RuleSets, std::string> load_rule_sets(RuntimeConfig& config,
                                                    const ProviderOptions& options) {
  RuleSets sets;
  for (const auto& provider : config.rule_providers) {
    // Drops the leading "./", so "./providers/ads.yaml" becomes "providers/ads.yaml" under
    // base_dir.
    auto path = options.base_dir / provider.path.substr(2);
    std::string content;
    bool have = fresh(path, provider.interval_seconds) && read_provider_file(path, content);
    if (!have) {
      std::string body;
      switch (fetch(provider.url, options.timeout, body)) {
        case FetchError::kNone:
          content = std::move(body);
          have = true;
          write_private_file(path, content);  // a cache miss next time is only slower
          break;
        case FetchError::kTimeout:
          // Here the file's age no longer matters: old rules are preferred to refusing the
          // configuration.
          if (!read_provider_file(path, content)) {
            return std::unexpected(std::string(kValidationTimeout) + ": 规则集 " + provider.name);
          }
          have = true;
          break;
        case FetchError::kFailed:
          if (!read_provider_file(path, content)) {
            return std::unexpected("规则集 " + provider.name + " 下载失败");
          }
          have = true;
          break;
      }
    }
    auto set = RuleSet::parse(provider.behavior, provider.format, content);
    if (!set) {
      return std::unexpected("规则集 " + provider.name + ": " + set.error());
    }
    sets[provider.name] = std::make_shared<const RuleSet>(std::move(*set));
  }
  for (auto& rule : config.rules) {
    if (rule.type == RuleType::kRuleSet) {
      // The rule shares ownership of the set with the returned map. at() would throw on an unknown
      // name, but load_rules has already refused such rules.
      rule.rule_set = sets.at(rule.payload);
    }
  }
  return sets;
}

}  // namespace orvalo::helper
