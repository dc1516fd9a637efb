/*
 * Keeps one fetched policy in a JSON file so that a restart can reuse it while it is fresh. save
 * stores the policy with a deployment hash and a time; load checks both again and hands back the
 * policy with the lifetime it has left. Any doubt about the file gives nullopt, so a caller sees a
 * damaged file just as it sees a missing one.
 */
#include "api_transport/cache.h"

#include "api_transport/codes.h"
#include "base/digest.h"
#include "base/private_files.h"
#include "base/random_id.h"

namespace orvalo::api_transport::cache {

std::string deployment(const url::Url& origin, std::string_view map_token) {
  // The zero byte keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
  // hash alike. It needs push_back, since appending the literal "\0" as a C string would add
  // nothing.
  std::string material = origin.serialize();
  material.push_back('\0');
  material.append(map_token);
  return base::sha256_hex(material);
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::optional<Loaded> load(const std::filesystem::path& data_dir, const url::Url& origin,
                           std::string_view map_token, std::chrono::system_clock::time_point now) {
  auto text = base::read_whole_file(data_dir / kFileName, kMaxFileBytes);
  if (!text) return std::nullopt;
  auto value = base::parse_json(*text);
  if (!value) return std::nullopt;
  auto identity = base::read_string(*value, "deployment");
  auto saved_at = base::read_u64(*value, "saved_at");
  const Json* stored = base::member(*value, "policy");
  if (!identity || !saved_at || stored == nullptr) return std::nullopt;
  auto policy = policy_from_json(*stored);
  if (!policy || *identity != deployment(origin, map_token)) return std::nullopt;
  const std::uint64_t now_seconds = unix_seconds(now);
  // A file from the future is as untrustworthy as an old one.
  if (*saved_at > now_seconds || now_seconds - *saved_at > kLifetimeSeconds) return std::nullopt;
  // The check above keeps both subtractions from wrapping. A file 3600 seconds old has 82800 left;
  // one exactly 86400 old still loads, with zero remaining.
  const auto age = now_seconds - *saved_at;
  return Loaded{*policy, std::chrono::seconds(kLifetimeSeconds - age)};
}

std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const url::Url& origin, std::string_view map_token,
                                      const Policy& policy,
                                      std::chrono::system_clock::time_point now) {
  Json record = Json::object();
  record["deployment"] = deployment(origin, map_token);
  record["saved_at"] = unix_seconds(now);
  record["policy"] = to_json(policy);
  auto text = base::dump_json(record);
  if (!text) return std::unexpected(code::kSaveFailed);
  return base::replace_private_file(data_dir, kFileName, "policy-" + base::uuid_v4() + ".tmp",
                                    *text, code::kSaveFailed);
}

void remove(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  // The error_code overload reports failure without throwing.
  std::filesystem::remove(data_dir / kFileName, ignored);
}

}  // namespace orvalo::api_transport::cache
