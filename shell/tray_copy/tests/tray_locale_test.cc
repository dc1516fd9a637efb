/*
 * Runs the tray language's load and store against real files in a scratch directory. The fixture
 * makes a new root for each test but leaves the nested data directory uncreated, so a first store
 * has to create it. Failures are judged by what they leave behind: a rejected code or a poisoned
 * lock changes nothing, whereas a storage failure comes after the switch and leaves the new
 * language active.
 */
#include "shell/tray_copy/tray_locale.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;

class TrayLocaleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tray-locale-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_dir_ = root_ / "data" / "com.orvalo.apps";
  }
  void TearDown() override { fs::remove_all(root_); }

  DataDirResolver resolver() const {
    // Captures a copy of the path, so the resolver does not depend on the fixture object.
    return [dir = data_dir_]() -> std::expected<fs::path, std::string> { return dir; };
  }
  // A missing file reads as an empty string here, the same as an empty file.
  std::string file_content() const {
    std::ifstream in(data_dir_ / "ui-locale.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_file(const std::string& content) const {
    fs::create_directories(data_dir_);
    std::ofstream(data_dir_ / "ui-locale.txt", std::ios::binary) << content;
  }

  fs::path root_;
  fs::path data_dir_;
};

TEST_F(TrayLocaleFiles, LoadAcceptsOnlyTheWholeFileAsACode) {
  EXPECT_EQ(load_tray_locale(data_dir_), "en-US");  // no file
  struct Case {
    const char* content;
    const char* loaded;
  };
  // "ko" followed by a newline falls back to English because the content is compared whole,
  // without trimming.
  const Case cases[] = {{"ja", "ja"},     {"zh-TW", "zh-TW"}, {"ko\n", "en-US"}, {" ru", "en-US"},
                        {"zh-cn", "en-US"}, {"", "en-US"},   {"\xff\xfe", "en-US"}};
  for (const auto& c : cases) {
    write_file(c.content);
    EXPECT_EQ(load_tray_locale(data_dir_), c.loaded) << '"' << c.content << '"';
  }
}

TEST_F(TrayLocaleFiles, SetStoresExactlyTheCodeAndSwitchesTheTray) {
  TrayLocale locale("en-US");
  ASSERT_TRUE(set_tray_locale(locale, "ja", resolver()));
  EXPECT_EQ(*locale.get(), "ja");
  EXPECT_EQ(file_content(), "ja");
  EXPECT_EQ(load_tray_locale(data_dir_), "ja");

  struct stat info{};
  ASSERT_EQ(::stat((data_dir_ / "ui-locale.txt").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: owner only, for the
  // file and for its directory.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The second store goes over an existing file, which exercises replacement rather than creation.
  ASSERT_TRUE(set_tray_locale(locale, "ru", resolver()));
  EXPECT_EQ(file_content(), "ru");
  // No temporary file is left beside the stored one.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), 1);
}

TEST_F(TrayLocaleFiles, UnsupportedCodesChangeNothing) {
  TrayLocale locale("ko");
  // Written beforehand so that an unwanted write would show up as changed content.
  write_file("ko");
  for (const char* code : {"zh-cn", "en", "EN-US", "", "ja\n"}) {
    auto result = set_tray_locale(locale, code, resolver());
    ASSERT_FALSE(result) << code;
    EXPECT_EQ(result.error(), "Unsupported locale");
  }
  EXPECT_EQ(*locale.get(), "ko");
  EXPECT_EQ(file_content(), "ko");
}

TEST_F(TrayLocaleFiles, PoisonedLockIsReported) {
  TrayLocale locale("en-US");
  locale.poison();
  auto result = set_tray_locale(locale, "ja", resolver());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Tray state unavailable");
  // The switch fails before the directory is resolved, so no file may appear.
  EXPECT_FALSE(fs::exists(data_dir_ / "ui-locale.txt"));
  EXPECT_EQ(locale.get().error(), "Tray state unavailable");
}

TEST_F(TrayLocaleFiles, StorageFailuresStillSwitchTheTray) {
  TrayLocale locale("en-US");
  DataDirResolver missing = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("no home"));
  };
  auto result = set_tray_locale(locale, "zh-CN", missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "App data unavailable");
  // The error concerns storage only; the language was switched before the resolver was asked.
  EXPECT_EQ(*locale.get(), "zh-CN");

  // A plain file where the directory should be: it cannot be created.
  fs::create_directories(root_);
  std::ofstream(root_ / "blocked") << "x";
  // A path below a regular file cannot be made into a directory even by root, so the failure does
  // not depend on which user runs the test.
  DataDirResolver blocked = [this]() -> std::expected<fs::path, std::string> {
    return root_ / "blocked" / "com.orvalo.apps";
  };
  result = set_tray_locale(locale, "ja", blocked);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot save language");
  EXPECT_EQ(*locale.get(), "ja");
}

}  // namespace
}  // namespace orvalo::shell
