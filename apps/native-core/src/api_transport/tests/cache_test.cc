#include "api_transport/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "api_transport/tests/test_support.h"
#include "base/digest.h"

namespace orvalo::api_transport {
namespace {

using namespace std::chrono_literals;

const url::Url kOrigin = *url::Url::parse("https://panel.example");
const std::string kToken(64, 'a');
const Policy kPolicy{.enabled = true, .node_input = "socks5://127.0.0.1:1080", .revision = 7};

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PolicyCache, DeploymentIdentityCoversTheNormalisedOriginAndToken) {
  const std::string expected = base::sha256_hex(std::string("https://panel.example/\0", 23) + kToken);
  EXPECT_EQ(cache::deployment(kOrigin, kToken), expected);
  EXPECT_EQ(cache::deployment(*url::Url::parse("HTTPS://Panel.Example:443"), kToken), expected);
  EXPECT_NE(cache::deployment(kOrigin, std::string(64, 'b')), expected);
  EXPECT_NE(cache::deployment(*url::Url::parse("https://panel.example/api"), kToken), expected);
}

TEST(PolicyCache, SavedPolicyComesBackWithItsRemainingLifetime) {
  test::TempDir dir;
  const auto saved = std::chrono::system_clock::now();
  ASSERT_TRUE(cache::save(dir.path() / "t", kOrigin, kToken, kPolicy, saved));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "t").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "t" / cache::kFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  struct Case {
    std::chrono::seconds age;
    std::optional<std::chrono::seconds> remaining;
  };
  const Case cases[] = {
      {0s, 86400s}, {3600s, 82800s}, {86400s, 0s}, {86401s, std::nullopt}, {-1s, std::nullopt}};
  for (const Case& c : cases) {
    auto loaded = cache::load(dir.path() / "t", kOrigin, kToken, saved + c.age);
    ASSERT_EQ(loaded.has_value(), c.remaining.has_value()) << c.age.count();
    if (loaded) {
      EXPECT_EQ(loaded->policy, kPolicy);
      EXPECT_EQ(loaded->remaining, *c.remaining);
    }
  }
  EXPECT_FALSE(cache::load(dir.path() / "t", kOrigin, std::string(64, 'b'), saved));
  cache::remove(dir.path() / "t");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "t" / cache::kFileName));
  cache::remove(dir.path() / "t");  // a missing file is no error
}

TEST(PolicyCache, DamagedFilesAreIgnored) {
  test::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  const std::string identity = cache::deployment(kOrigin, kToken);
  const std::string seconds = std::to_string(cache::unix_seconds(now));
  const std::string good_policy = R"({"enabled":false,"node_input":null,"revision":1})";
  const std::string cases[] = {
      "",
      "not json",
      R"({"saved_at":)" + seconds + R"(,"policy":)" + good_policy + "}",
      R"({"deployment":")" + identity + R"(","policy":)" + good_policy + "}",
      R"({"deployment":")" + identity + R"(","saved_at":)" + seconds + "}",
      R"({"deployment":")" + identity + R"(","saved_at":-5,"policy":)" + good_policy + "}",
      R"({"deployment":")" + identity + R"(","saved_at":)" + seconds +
          R"(,"policy":{"enabled":true}})",
      R"({"deployment":")" + identity + R"(","saved_at":)" + seconds +
          R"(,"policy":{"enabled":true,"node_input":5,"revision":1}})",
      // Well formed but larger than any policy file may be.
      R"({"deployment":")" + identity + R"(","saved_at":)" + seconds + R"(,"policy":)" +
          good_policy + R"(,"pad":")" + std::string(70000, 'x') + R"("})",
  };
  for (const std::string& text : cases) {
    write_file(dir.path() / cache::kFileName, text);
    EXPECT_FALSE(cache::load(dir.path(), kOrigin, kToken, now)) << text.substr(0, 80);
  }
  write_file(dir.path() / cache::kFileName, R"({"deployment":")" + identity +
                                                R"(","saved_at":)" + seconds + R"(,"policy":)" +
                                                good_policy + "}");
  EXPECT_TRUE(cache::load(dir.path(), kOrigin, kToken, now));
}

TEST(PolicyCache, UnixSecondsBeforeTheEpochAreZero) {
  EXPECT_EQ(cache::unix_seconds(std::chrono::system_clock::time_point{} - 10s), 0u);
  EXPECT_EQ(cache::unix_seconds(std::chrono::system_clock::time_point{} + 10s), 10u);
}

}  // namespace
}  // namespace orvalo::api_transport
