/*
 * Keeps one JSON cache file per account in a private folder and restores from it a snapshot that
 * is ready but not connected. Loading runs from raw bytes through UTF-8, JSON and record checks to
 * the owner check, and only then rebuilds the profile from the stored config. The saved group and
 * node are then matched against that rebuilt profile. No state is shared between calls, and
 * saving, loading and removing all find the file through the same name derivation.
 */
#include "session_cache/session_cache.h"

#include "base/utf8.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/digest.h"
#include "base/json.h"
#include "base/private_files.h"
#include "base/random_id.h"

namespace orvalo::session_cache {
namespace {

bool is_node(const Profile& profile, const std::string& name) {
  return std::any_of(profile.nodes.begin(), profile.nodes.end(),
                     [&](const Node& node) { return node.name == name; });
}

// Reads at most kMaxCacheBytes; `absent` when the file cannot be opened.
enum class Read { absent, failed };
std::expected<std::string, Read> read_capped(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Read::absent);
  std::string bytes;
  char chunk[64 * 1024];
  // A file longer than the cap is cut at kMaxCacheBytes without an error here; `want` shrinks near
  // the end so that the cap is never exceeded.
  while (bytes.size() < kMaxCacheBytes) {
    const std::size_t want = std::min(sizeof(chunk), kMaxCacheBytes - bytes.size());
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::unexpected(Read::failed);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::filesystem::path cache_path(const std::filesystem::path& dir, const std::string& owner) {
  // Hashing gives a name of fixed length with no separators, whatever characters the owner string
  // contains.
  return dir / (base::sha256_hex(owner) + ".json");
}

std::expected<std::optional<Cache>, std::string> load_cache(const std::filesystem::path& dir,
                                                            const std::string& owner,
                                                            const RebuildProfile& rebuild) {
  auto bytes = read_capped(cache_path(dir, owner));
  if (!bytes) {
    // No cache is a normal result, an empty optional, while the failures below are errors with a
    // message.
    if (bytes.error() == Read::absent) return std::optional<Cache>{};
    return std::unexpected(message::kUnreadable);
  }
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(message::kUnreadable);
  const std::optional<Json> value = base::parse_json(*bytes);
  if (!value) return std::unexpected(message::kDamaged);
  auto record = cache_from_json(*value);
  if (!record) return std::unexpected(message::kDamaged);
  if (record->owner != owner) return std::unexpected(message::kOtherAccount);
  auto profile = rebuild(record->config);
  if (!profile) return std::unexpected(profile.error());

  Snapshot& snapshot = record->snapshot;
  // These values described a connection that was live when the cache was saved, so they are reset
  // instead of restored.
  snapshot.phase = phase::kReady;
  snapshot.tun = false;
  snapshot.system_proxy = false;
  snapshot.stats = nullptr;
  snapshot.upload = 0;
  snapshot.download = 0;
  // Must run before the profile is moved into the snapshot below. The result holds its own
  // strings, so overwriting group and selected is fine.
  auto [group, node] = retained_selection(*profile, snapshot.group, snapshot.selected);
  snapshot.group = std::move(group);
  snapshot.selected = std::move(node);
  snapshot.profile = std::move(*profile);
  return std::optional<Cache>(std::move(*record));
}

std::expected<void, std::string> save_cache(const std::filesystem::path& dir, const Cache& cache) {
  if (auto made = base::private_dir(dir); !made) return made;
  const std::optional<std::string> bytes = base::dump_json(to_json(cache));
  if (!bytes) return std::unexpected(message::kCannotEncode);
  return base::replace_private_file(dir, cache_path(dir, cache.owner).filename().string(),
                                    base::uuid_v4_simple() + ".tmp", *bytes, message::kCannotSave);
}

std::expected<void, std::string> remove_cache(const std::filesystem::path& dir,
                                              const std::string& owner) {
  const std::filesystem::path path = cache_path(dir, owner);
  struct stat info {};
  // lstat() and unlink() both act on a link itself, not on its target. A failed lstat() counts as
  // nothing to remove, so a repeated call succeeds.
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (::unlink(path.c_str()) != 0) return std::unexpected(message::kCannotRemove);
  return {};
}

std::pair<std::string, std::string> retained_selection(const Profile& profile,
                                                       const std::string& group,
                                                       const std::string& node) {
  const Group* found = nullptr;
  for (const Group& candidate : profile.groups) {
    if (candidate.name == group) {
      found = &candidate;
      break;
    }
  }
  // A renamed group can be replaced only when there is no choice to make: with one group it is
  // taken, with two the result is a pair of empty strings.
  if (found == nullptr && profile.groups.size() == 1) found = &profile.groups.front();
  if (found == nullptr) return {"", ""};
  const bool member =
      std::find(found->members.begin(), found->members.end(), node) != found->members.end();
  // The group survives even when the node does not: a node dropped from group "A" gives {"A", ""}.
  // A member that is not itself a node of the profile is dropped too.
  return {found->name, member && is_node(profile, node) ? node : ""};
}

}  // namespace orvalo::session_cache
