#include "settings/settings_file.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/random_id.h"

namespace orvalo {
namespace {

// The error text of a result, or `otherwise` when it succeeded.
template <typename T>
std::string error_or(const std::expected<T, std::string>& result, const char* otherwise) {
  return result ? std::string(otherwise) : result.error();
}

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvalo-settings-" + base::uuid_v4_simple());
    dir_ = root_ / "core";
  }
  void TearDown() override { fs::remove_all(root_); }

  void write_raw(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "settings.json") << text;
  }
  std::string read_raw() {
    std::ifstream in(dir_ / "settings.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(SettingsFileTest, MissingFileReadsAsDefaultsAndWritesNothing) {
  auto read = read_settings_file(dir_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, CoreSettings{});
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(SettingsFileTest, StoredFileIsReadStrictlyThenValidated) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: reads
  } cases[] = {
      {R"({"mtu":9000})", nullptr},
      {R"({"mtu":9001})", "MTU must be between 1280 and 9000"},
      {R"({"mtu":70000})", "Cannot read core settings"},
      {R"({"mtu":1500,"unknown":true})", "Cannot read core settings"},
      {R"({"mtu":1500)", "Cannot read core settings"},
      {"", "Cannot read core settings"},
  };
  for (const auto& c : cases) {
    write_raw(c.text);
    auto read = read_settings_file(dir_);
    if (c.message == nullptr) {
      EXPECT_TRUE(read) << c.text;
    } else {
      EXPECT_EQ(error_or(read, "(read)"), c.message) << c.text;
    }
  }
}

TEST_F(SettingsFileTest, UnreadableFileFails) {
  fs::create_directories(dir_ / "settings.json");
  EXPECT_EQ(read_settings_file(dir_).error(), "Cannot read core settings");
}

TEST_F(SettingsFileTest, SaveWritesCompactPrivateFileThatReadsBack) {
  CoreSettings settings;
  settings.mtu = 9000;
  settings.allow_lan = true;
  settings.dns.direct_nameserver = {"udp://223.5.5.5"};
  auto saved = save_settings_file(dir_, settings);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, settings);
  EXPECT_EQ(read_raw(), to_json(settings).dump());
  EXPECT_EQ(*read_settings_file(dir_), settings);

  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "settings.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileTest, InvalidSaveLeavesThePreviousFile) {
  write_raw(R"({"mtu":2000})");
  CoreSettings bad;
  bad.mtu = 1279;
  EXPECT_EQ(save_settings_file(dir_, bad).error(), "MTU must be between 1280 and 9000");
  EXPECT_EQ(read_raw(), R"({"mtu":2000})");
}

TEST_F(SettingsFileTest, UnwritableNameGivesTheSaveMessage) {
  fs::create_directories(dir_ / "settings.json" / "occupied");
  EXPECT_EQ(save_settings_file(dir_, CoreSettings{}).error(), "Cannot save core settings");
  // The temporary file does not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orvalo
