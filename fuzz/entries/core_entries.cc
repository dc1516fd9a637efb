/*
 * Feeds one input per call to a reader of settings, snapshots, caches, profiles, policies or
 * control answers, and aborts when a property of the result does not hold. An input that the
 * reader refuses is a normal outcome and returns 0, just like one that passes. Most entries turn
 * an accepted value into JSON and back and compare the two values. Entries that need a file write
 * it to their own subfolder of one scratch folder shared by the process.
 */
#include "fuzz/entries/core_entries.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "api_transport/cache.h"
#include "api_transport/records.h"
#include "base/json.h"
#include "control/connection.h"
#include "control/exchange.h"
#include "records/profile.h"
#include "records/snapshot.h"
#include "session_cache/session_cache.h"
#include "settings/core_settings.h"
#include "settings/settings_file.h"

namespace orvalo::fuzz {
namespace {

// The view borrows the bytes without copying them, so it must not outlive the input.
std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Aborting ends the process with a signal, so a broken property cannot be mistaken for a refused
// input. Exit handlers do not run on this path.
[[noreturn]] void broken(const char* property) {
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

// One owner-only scratch folder per process, removed at exit.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) broken("a scratch folder can be made");
    std::filesystem::path made(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return dir;
}

// Truncation removes the whole previous input; otherwise a shorter one would keep the tail of a
// longer one.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) broken("the scratch file can be written");
}

// Inputs name the values a reader compares against (the deployment
// identity, the cache owner) by a marker, so the fuzzer reaches the code
// behind those comparisons instead of stopping at them.
std::string with_marker(std::string_view text, std::string_view marker, std::string_view value) {
  std::string out(text);
  // The search resumes behind the inserted value, so a value that contains the marker is not
  // expanded again. For "@OWNER@" found at 10, the 23-character owner is put in and the search
  // goes on at 33. The marker must not be empty, or the loop would not end.
  for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + value.size())) {
    out.replace(at, marker.size(), value);
  }
  return out;
}

constexpr const char* kOwner = "fuzz-owner@example.test";
constexpr const char* kOrigin = "https://panel.example.test/";
// The clock of policy loads: 2027-01-15, near the seeds' saved_at values.
constexpr std::chrono::seconds kNow{1800000000};

}  // namespace

// Tests the settings by way of a real file: whatever the reader accepts must validate, survive the
// JSON form, and come back equal after being saved to the same folder and read again.
int core_settings_one(const std::uint8_t* data, std::size_t size) {
  const auto dir = scratch() / "settings";
  std::filesystem::create_directories(dir);
  write_file(dir / kSettingsFileName, as_text(data, size));
  auto read = read_settings_file(dir);
  if (!read) return 0;
  if (!read->validate()) broken("a read CoreSettings validates");
  auto again = core_settings_from_json(to_json(*read));
  if (!again || *again != *read) broken("CoreSettings reads back from its JSON form");
  auto saved = save_settings_file(dir, *read);
  if (!saved) broken("a read CoreSettings can be saved");
  auto reread = read_settings_file(dir);
  if (!reread || *reread != *read) broken("a saved CoreSettings reads back unchanged");
  return 0;
}

// Compares the parsed values, not the texts, so spacing or key order in the input cannot cause a
// mismatch.
int snapshot_one(const std::uint8_t* data, std::size_t size) {
  auto parsed = base::parse_json(as_text(data, size));
  if (!parsed) return 0;
  auto snapshot = snapshot_from_json(*parsed);
  if (!snapshot) return 0;
  auto again = snapshot_from_json(to_json(*snapshot));
  if (!again || *again != *snapshot) broken("a Snapshot reads back from its JSON form");
  return 0;
}

int cache_one(const std::uint8_t* data, std::size_t size) {
  // The marker is expanded once, before both uses, so the in-memory check and the file load see
  // the same text.
  const std::string text = with_marker(as_text(data, size), "@OWNER@", kOwner);
  // A failed parse does not return early here, because load_cache below must also face malformed
  // text.
  if (auto parsed = base::parse_json(text)) {
    if (auto cache = cache_from_json(*parsed)) {
      auto again = cache_from_json(to_json(*cache));
      if (!again || *again != *cache) broken("a Cache reads back from its JSON form");
    }
  }
  const auto dir = scratch() / "cache";
  std::filesystem::create_directories(dir);
  // The folder and owner are the same ones given to load_cache below; they have to stay in step
  // for the input to be found.
  write_file(session_cache::cache_path(dir, kOwner), text);
  // The rebuild stands in for the generator: a fixed profile with one group,
  // refused for an empty configuration.
  auto rebuild = [](const std::string& config) -> std::expected<Profile, std::string> {
    if (config.empty()) return std::unexpected("empty configuration");
    Profile profile;
    profile.nodes = {{"HK 1", "ss"}, {"JP 1", "vmess"}};
    profile.groups = {{"Proxy", {"HK 1", "JP 1", "DIRECT"}}};
    return profile;
  };
  auto loaded = session_cache::load_cache(dir, kOwner, rebuild);
  // The result has two layers: the outer one can hold a failure and the inner one can be empty.
  // Both are accepted, and only a cache that is present is checked.
  if (loaded && *loaded) {
    if ((*loaded)->owner != kOwner) broken("a loaded cache belongs to its owner");
    if (!(*loaded)->snapshot.profile) broken("a loaded cache carries the rebuilt profile");
  }
  return 0;
}

int profile_one(const std::uint8_t* data, std::size_t size) {
  auto parsed = base::parse_json(as_text(data, size));
  if (!parsed) return 0;
  auto profile = profile_from_json(*parsed);
  if (!profile) return 0;
  auto again = profile_from_json(to_json(*profile));
  if (!again || *again != *profile) broken("a Profile reads back from its JSON form");
  return 0;
}

int policy_one(const std::uint8_t* data, std::size_t size) {
  static const auto origin = url::Url::parse(kOrigin);
  if (!origin) broken("the fixed origin parses");
  // Computed once, from the same origin and token that are passed to load below. If one side
  // changed alone, inputs with the marker would carry another deployment's identity.
  static const std::string identity = api_transport::cache::deployment(*origin, "map-token");
  const std::string text = with_marker(as_text(data, size), "@DEPLOYMENT@", identity);
  if (auto parsed = base::parse_json(text)) {
    if (auto policy = api_transport::policy_from_json(*parsed)) {
      auto again = api_transport::policy_from_json(to_json(*policy));
      if (!again || *again != *policy) broken("a Policy reads back from its JSON form");
    }
  }
  const auto dir = scratch() / "policy";
  std::filesystem::create_directories(dir);
  write_file(dir / api_transport::cache::kFileName, text);
  // A fixed time instead of the real clock lets the same input give the same result on any day.
  const std::chrono::system_clock::time_point now(kNow);
  auto loaded = api_transport::cache::load(dir, *origin, "map-token", now);
  // Zero time left counts as broken, while exactly the full lifetime is allowed.
  if (loaded && (loaded->remaining.count() <= 0 ||
                 loaded->remaining.count() > static_cast<std::int64_t>(api_transport::cache::kLifetimeSeconds))) {
    broken("a loaded policy has between zero and 24 hours left");
  }
  return 0;
}

// Plays both sides on one thread: the whole answer is written to one end first, then exchange
// reads it from the other. Nothing drains the socket during the write, so the answer has to fit in
// its buffer.
int control_response_one(const std::uint8_t* data, std::size_t size) {
  // A socket pair holds a few hundred KiB; longer answers add nothing here
  // and would block the write below.
  constexpr std::size_t kMaxInput = 64 * 1024;
  // Longer inputs are cut to 65,536 bytes, not refused, so their beginning is still tested.
  if (size > kMaxInput) size = kMaxInput;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) broken("a socket pair can be made");
  const int helper = ends[1];
  int buffer = 512 * 1024;
  ::setsockopt(helper, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // send may take only part of the data, so the loop goes on from what was accepted; an empty
  // input skips it. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::send(helper, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) broken("the answer fits the socket pair");
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(helper, SHUT_WR);
  // The shutdown above marks the end of the answer, so a reader wanting more bytes meets end of
  // stream instead of waiting for the time limit. The helper end stays open for reading until the
  // exchange is over, leaving the request somewhere to go.
  control::Connection connection(ends[0]);
  // Everything is buffered already; the limits only stop a fault from hanging.
  if (!connection.set_time_limits(std::chrono::milliseconds(2000), std::chrono::milliseconds(2000))) {
    broken("time limits can be set");
  }
  Json request = {{"op", "status"}};
  auto answer = control::exchange(connection, request);
  // A refusal carries the helper's own text, which may be empty; a channel
  // failure always names its reason.
  if (!answer && answer.error().kind == control::FailureKind::channel && answer.error().message.empty()) {
    broken("a channel failure names its reason");
  }
  ::close(helper);
  return 0;
}

}  // namespace orvalo::fuzz
