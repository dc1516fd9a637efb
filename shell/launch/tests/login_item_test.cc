/*
 * Exercises the autostart entry and the `login_startup` command against real files in a throwaway
 * folder under /tmp, and the Exec quoting as a plain function of the path. The fixture hands each
 * of its tests a config folder that does not exist yet and an empty file standing for an installed
 * executable. Tests then go through `login_startup` or the item itself and compare the answer with
 * what lies on disk.
 */
#include "shell/launch/login_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;

class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X characters in place, so this has to be a writable array, and
    // `root_` can be taken from it only after the call.
    char pattern[] = "/tmp/login-item-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    config_ = root_ / "config";
    install_ = root_ / "opt" / "orvalo" / "app";
    fs::create_directories(install_.parent_path());
    std::ofstream(install_) << "";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A missing entry reads as an empty string, so the `find` checks then fail instead of crashing.
  std::string entry() const {
    std::ifstream in(config_ / "autostart" / "com.orvalo.apps.desktop");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
  fs::path config_;
  fs::path install_;
};

TEST_F(LoginItemTest, EnableDisableAndReadBack) {
  XdgAutostartItem item(config_, install_);
  auto state = login_startup(std::nullopt, install_, item);
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(*state);
  EXPECT_FALSE(fs::exists(item.entry_path()));  // reading changes nothing

  // Nothing has created `config_` at this point, so enabling also has to make the missing folders.
  state = login_startup(true, install_, item);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(*state);
  const std::string enabled = entry();
  EXPECT_NE(enabled.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(enabled.find("Exec=" + install_.string() + " --autostart\n"), std::string::npos);
  EXPECT_NE(enabled.find("Hidden=false\n"), std::string::npos);

  state = login_startup(false, install_, item);
  ASSERT_TRUE(state);
  EXPECT_FALSE(*state);
  EXPECT_NE(entry().find("Hidden=true\n"), std::string::npos);
  EXPECT_EQ(*login_startup(std::nullopt, install_, item), false);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(config_ / "autostart"), fs::directory_iterator()), 1);
}

TEST_F(LoginItemTest, EntriesWrittenByOthersAreRead) {
  XdgAutostartItem item(config_, install_);
  fs::create_directories(config_ / "autostart");
  struct Case {
    const char* content;
    bool enabled;
  };
  // Without a Hidden key an entry counts as enabled. The fourth row shows that only keys of the
  // [Desktop Entry] group count, the others cover spaces around `=`, the GNOME key and CRLF line
  // ends.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=app --autostart\n", true},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden=false\n[Desktop Action x]\nHidden=true\n", true},
      {"# comment\n[Desktop Entry]\r\nHidden=true\r\n", false},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // `is_enabled` reads it, and each case truncates the one before.
    std::ofstream(item.entry_path()) << c.content;
    auto state = item.is_enabled();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, c.enabled) << c.content;
  }
}

TEST_F(LoginItemTest, OnlyInstalledCopiesRegister) {
  // The cache file sits one level above the executable's folder, so the check has to walk up the
  // parents to find it.
  const fs::path build = root_ / "build";
  fs::create_directories(build / "bin");
  std::ofstream(build / "CMakeCache.txt") << "";
  XdgAutostartItem item(config_, build / "bin" / "app");
  auto state = login_startup(true, build / "bin" / "app", item);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Launch at login requires an installed copy of the application");
  EXPECT_FALSE(fs::exists(item.entry_path()));

  // The locating error's own text, "gone", is not passed on; even a plain read answers the fixed
  // message.
  std::expected<fs::path, std::string> unknown = std::unexpected(std::string("gone"));
  EXPECT_EQ(login_startup(std::nullopt, unknown, item).error(), "Cannot locate application");
}

TEST_F(LoginItemTest, FailuresCarryTheReason) {
  // A plain file where the autostart folder should be.
  fs::create_directories(config_);
  std::ofstream(config_ / "autostart") << "";
  XdgAutostartItem item(config_, install_);
  auto state = login_startup(true, install_, item);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("Cannot update login item: ")) << state.error();

  // The plain file has to go first, or the folders below could not be created.
  fs::remove(config_ / "autostart");
  fs::create_directories(item.entry_path());  // a folder in the entry's place
  state = login_startup(std::nullopt, install_, item);
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("Cannot read login item: ")) << state.error();
}

TEST(AutostartExec, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* value;
  };
  // A space, `$` or quote puts the path in double quotes, while `%` is only doubled. For `a$b` the
  // file holds two backslashes before the `$`: one escapes it inside the quotes, and the
  // string-value rules double that one.
  const Case cases[] = {
      {"/usr/bin/app", "/usr/bin/app --autostart"},
      {"/opt/My Apps/app", "\"/opt/My Apps/app\" --autostart"},
      {"/opt/100%/app", "/opt/100%%/app --autostart"},
      {"/opt/a$b/app", "\"/opt/a\\\\$b/app\" --autostart"},
      {"/opt/a\"b/app", "\"/opt/a\\\\\"b/app\" --autostart"},
  };
  for (const auto& c : cases) {
    auto value = autostart_exec_value(c.path);
    ASSERT_TRUE(value) << c.path;
    EXPECT_EQ(*value, c.value) << c.path;
  }
  // Line breaks and relative paths give an error, not a value.
  EXPECT_FALSE(autostart_exec_value("/opt/a\nb/app"));
  EXPECT_FALSE(autostart_exec_value("relative/app"));
}

}  // namespace
}  // namespace orvalo::shell
