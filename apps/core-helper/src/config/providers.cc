#include "config/providers.h"

#include "util/private_file.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace orvalo::helper {
namespace {

constexpr std::size_t kMaxProviderBytes = 8 * 1024 * 1024;

struct Download {
  std::string body;
  bool too_large = false;
};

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

enum class FetchError { kNone, kTimeout, kFailed };

FetchError fetch(const std::string& url, std::chrono::milliseconds timeout, std::string& body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return FetchError::kFailed;
  }
  Download download;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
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

bool fresh(const std::filesystem::path& path, unsigned interval_seconds) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  return interval_seconds == 0 || ::time(nullptr) - info.st_mtime < static_cast<long>(interval_seconds);
}

}  // namespace

ProviderOptions default_provider_options() {
  ProviderOptions options;
  std::error_code error;
  options.base_dir = std::filesystem::current_path(error);
  if (const char* value = std::getenv("ORVALO_PROVIDER_TIMEOUT_MS"); value != nullptr) {
    long ms = std::strtol(value, nullptr, 10);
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
    auto path = options.base_dir / provider.path.substr(2);
    std::string content;
    bool have = fresh(path, provider.interval_seconds) && read_small_file(path, content, kMaxProviderBytes);
    if (!have) {
      std::string body;
      switch (fetch(provider.url, options.timeout, body)) {
        case FetchError::kNone:
          content = std::move(body);
          have = true;
          write_private_file(path, content);  // a cache miss next time is only slower
          break;
        case FetchError::kTimeout:
          if (!read_small_file(path, content, kMaxProviderBytes)) {
            return std::unexpected(std::string(kValidationTimeout) + ": 规则集 " + provider.name);
          }
          have = true;
          break;
        case FetchError::kFailed:
          if (!read_small_file(path, content, kMaxProviderBytes)) {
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
      rule.rule_set = sets.at(rule.payload);
    }
  }
  return sets;
}

}  // namespace orvalo::helper
