#include "session_cache/session_cache.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/random_id.h"

namespace orvalo::session_cache {
namespace {

namespace fs = std::filesystem;

const Profile kProfile{
    .nodes = {{"hk-1", "socks5"}, {"jp-1", "ss"}},
    .groups = {{"Proxy", {"hk-1", "jp-1", "Auto"}}, {"Auto", {"hk-1"}}},
};

// The generator stand-in: "ok" configurations rebuild to kProfile.
std::expected<Profile, std::string> rebuild(const std::string& config) {
  if (config.starts_with("ok")) return kProfile;
  return std::unexpected("订阅配置无效");
}

class SessionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("session-cache-" + base::uuid_v4_simple()) / "core";
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }

  void write_raw(const std::string& owner, const std::string& bytes) {
    fs::create_directories(dir_);
    std::ofstream(cache_path(dir_, owner), std::ios::binary) << bytes;
  }

  Cache sample(const std::string& owner) {
    Snapshot snapshot;
    snapshot.phase = phase::kConnected;
    snapshot.profile = Profile{{{"old", "ss"}}, {{"Old", {"old"}}}};
    snapshot.group = "Proxy";
    snapshot.selected = "jp-1";
    snapshot.mode = "global";
    snapshot.upload = 10;
    snapshot.download = 20;
    snapshot.tun = true;
    snapshot.system_proxy = true;
    snapshot.stats = Json{{"proxy_port", 7890}};
    snapshot.error = "上次的错误";
    snapshot.updated_at = 1700000000;
    snapshot.connectivity = "online";
    return Cache{"ok: config\n", owner, snapshot};
  }

  fs::path dir_;
};

TEST_F(SessionCacheTest, FileIsNamedByTheDigestOfTheKey) {
  EXPECT_EQ(cache_path("/d", "abc"),
            fs::path("/d/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json"));
}

TEST_F(SessionCacheTest, NoFileLoadsNothing) {
  auto loaded = load_cache(dir_, "owner", rebuild);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(SessionCacheTest, SavedCacheLoadsAsAFreshReadyState) {
  ASSERT_TRUE(save_cache(dir_, sample("owner-a")));
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(cache_path(dir_, "owner-a")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Only the cache file is left: the temporary was renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto loaded = load_cache(dir_, "owner-a", rebuild);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->has_value());
  const Cache& cache = **loaded;
  EXPECT_EQ(cache.config, "ok: config\n");
  EXPECT_EQ(cache.owner, "owner-a");
  const Snapshot& s = cache.snapshot;
  EXPECT_EQ(s.phase, phase::kReady);
  EXPECT_EQ(s.profile, kProfile);  // rebuilt, not the stored one
  EXPECT_EQ(s.group, "Proxy");
  EXPECT_EQ(s.selected, "jp-1");
  EXPECT_EQ(s.mode, "global");
  EXPECT_FALSE(s.tun);
  EXPECT_FALSE(s.system_proxy);
  EXPECT_EQ(s.stats, nullptr);
  EXPECT_EQ(s.upload, 0u);
  EXPECT_EQ(s.download, 0u);
  EXPECT_EQ(s.error, "上次的错误");
  EXPECT_EQ(s.updated_at, 1700000000u);
  EXPECT_EQ(s.connectivity, "online");
}

TEST_F(SessionCacheTest, SavedFileIsTheCompactRecordInKeyOrder) {
  ASSERT_TRUE(save_cache(dir_, sample("k")));
  std::ifstream in(cache_path(dir_, "k"));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(text.starts_with("{\"config\":\"ok: config\\n\",\"owner\":\"k\",\"snapshot\":{\"phase\":"))
      << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(SessionCacheTest, BadFilesAreRefusedWithTheirMessages) {
  const std::string good = [&] {
    save_cache(dir_, sample("k"));
    std::ifstream in(cache_path(dir_, "k"));
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), message::kDamaged},
      {"not utf-8", "{\"config\":\"\xff\",\"owner\":\"k\",\"snapshot\":{}}", message::kUnreadable},
      {"another format", "[1,2,3]", message::kDamaged},
      {"no snapshot key", "{\"config\":\"ok\",\"owner\":\"k\"}", message::kDamaged},
      {"mistyped snapshot field", "{\"config\":\"ok\",\"owner\":\"k\",\"snapshot\":{\"tun\":1}}",
       message::kDamaged},
      {"another account", "{\"config\":\"ok\",\"owner\":\"someone-else\",\"snapshot\":{}}",
       message::kOtherAccount},
      {"configuration no longer valid", "{\"config\":\"bad\",\"owner\":\"k\",\"snapshot\":{}}",
       "订阅配置无效"},
      {"longer than the read limit",
       "{\"config\":\"ok" + std::string(kMaxCacheBytes, 'x') + "\",\"owner\":\"k\",\"snapshot\":{}}",
       message::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_raw("k", c.bytes);
    EXPECT_EQ(load_cache(dir_, "k", rebuild), std::unexpected(c.expected));
  }
}

TEST_F(SessionCacheTest, EmptyStoredSnapshotStartsFromTheDefaults) {
  write_raw("k", "{\"config\":\"ok\",\"owner\":\"k\",\"snapshot\":{},\"extra\":1}");
  auto loaded = load_cache(dir_, "k", rebuild);
  ASSERT_TRUE(loaded && loaded->has_value());
  const Snapshot& s = (*loaded)->snapshot;
  EXPECT_EQ(s.phase, phase::kReady);
  EXPECT_EQ(s.mode, "rule");
  EXPECT_EQ(s.group, "");  // two groups and none named: nothing chosen
  EXPECT_EQ(s.selected, "");
  EXPECT_EQ(s.error, std::nullopt);
}

TEST_F(SessionCacheTest, FailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(save_cache(dir_, sample("k")));
  Cache bad = sample("k");
  bad.config = "\xff";  // cannot be written as JSON
  EXPECT_EQ(save_cache(dir_, bad), std::unexpected(message::kCannotEncode));
  auto loaded = load_cache(dir_, "k", rebuild);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->config, "ok: config\n");

  // A folder in the way of the final name makes the rename fail; the
  // temporary file does not stay behind.
  fs::create_directories(cache_path(dir_, "blocked") / "inside");
  EXPECT_EQ(save_cache(dir_, sample("blocked")), std::unexpected(message::kCannotSave));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().extension(), ".tmp");
  }
}

TEST_F(SessionCacheTest, RemoveDeletesOnlyAnExistingFile) {
  EXPECT_TRUE(remove_cache(dir_, "nobody"));
  ASSERT_TRUE(save_cache(dir_, sample("k")));
  EXPECT_TRUE(remove_cache(dir_, "k"));
  EXPECT_FALSE(fs::exists(cache_path(dir_, "k")));
  fs::create_directories(cache_path(dir_, "dir") / "inside");
  EXPECT_EQ(remove_cache(dir_, "dir"), std::unexpected(message::kCannotRemove));
}

TEST(RetainedSelection, CarriesTheChoiceAsFarAsTheProfileAllows) {
  const Profile one_group{{{"a", "ss"}, {"b", "ss"}}, {{"Only", {"a", "Sub"}}}};
  struct Case {
    const char* name;
    const Profile& profile;
    std::string group, node;
    std::pair<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"kept", kProfile, "Proxy", "hk-1", {"Proxy", "hk-1"}},
      {"node gone", kProfile, "Proxy", "us-1", {"Proxy", ""}},
      {"member that is a group", kProfile, "Proxy", "Auto", {"Proxy", ""}},
      {"group gone among several", kProfile, "Gone", "hk-1", {"", ""}},
      {"only group taken", one_group, "Other", "a", {"Only", "a"}},
      {"only group, node not its member", one_group, "Other", "b", {"Only", ""}},
      {"empty choice", kProfile, "", "", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retained_selection(c.profile, c.group, c.node), c.expected);
  }
}

}  // namespace
}  // namespace orvalo::session_cache
