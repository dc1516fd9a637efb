#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "shell/desktop/desktop_commands.h"
#include "shell/desktop/desktop_platform.h"

namespace orvalo::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

TEST(DesktopOptions, FlagsAndPorts) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool browser;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {{}, true, false, std::nullopt},
      {{"--browser"}, true, true, std::nullopt},
      {{"--browser", "--port", "8123"}, true, true, 8123},
      {{"--port=0", "--browser"}, true, true, 0},
      {{"--BROWSER"}, true, false, std::nullopt},
      {{"--browser=1"}, true, false, std::nullopt},
      {{"--browser", "--port"}, false, false, std::nullopt},
      {{"--browser", "--port", "65536"}, false, false, std::nullopt},
      {{"--browser", "--port", "80x"}, false, false, std::nullopt},
      {{"--browser", "--port=-1"}, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto options = parse_desktop_options(c.args);
    ASSERT_EQ(options.has_value(), c.ok) << (c.args.empty() ? "" : c.args.back());
    if (!c.ok) continue;
    EXPECT_EQ(options->browser, c.browser);
    EXPECT_EQ(options->port, c.port);
  }
}

class RecordingPlatform final : public Platform {
 public:
  explicit RecordingPlatform(fs::path data) : data_(std::move(data)) {}
  fs::path data_dir() const override { return data_; }
  fs::path resource_dir() const override { return data_; }
  void emit(std::string_view, const json&) override {}
  bool has_window() const override { return false; }
  void show_window() override {}
  void hide_window() override {}
  std::expected<void, std::string> open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  void run_on_main(std::function<void()> job) override { job(); }
  int run(PlatformHooks) override { return 0; }
  void exit(int) override {}
  std::vector<std::string> opened;

 private:
  fs::path data_;
};

class DesktopCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/desktop-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    platform_ = std::make_unique<RecordingPlatform>(root_ / "data");
    locale_ = std::make_shared<TrayLocale>("en-US");
    register_desktop_commands(table_, *platform_, locale_);
  }
  void TearDown() override {
    workers_.shutdown();
    fs::remove_all(root_);
  }

  CommandResult call(const std::string& name, json args) {
    std::promise<CommandResult> answer;
    table_.dispatch(name, std::move(args), [&answer](CommandResult r) { answer.set_value(r); });
    return answer.get_future().get();
  }

  fs::path root_;
  ThreadPool workers_{ThreadPool::fixed(2)};
  CommandTable table_{workers_};
  std::unique_ptr<RecordingPlatform> platform_;
  std::shared_ptr<TrayLocale> locale_;
};

TEST_F(DesktopCommandsTest, BrowserHandOffOpensOnlyValidatedAddresses) {
  const std::string id = "0123abcd-0123-4567-89ab-0123456789ab";
  EXPECT_EQ(*call("open_app_login", {{"origin", "https://panel.example.com"}, {"id", id}}), nullptr);
  EXPECT_EQ(call("open_app_login", {{"origin", "http://panel.example.com"}, {"id", id}}).error(),
            "Invalid login request");
  EXPECT_EQ(call("open_app_login", {{"origin", 5}, {"id", id}}).error(), "Invalid login origin");
  EXPECT_EQ(*call("open_checkout_payment", {{"url", "https://pay.example.com/p?o=1"}}), nullptr);
  EXPECT_EQ(call("open_checkout_payment", {{"url", "file:///etc/passwd"}}).error(),
            "Invalid payment URL");
  EXPECT_EQ(call("open_checkout_payment", json::array()).error(), "Invalid payment URL");
  ASSERT_EQ(platform_->opened.size(), 2u);
  EXPECT_EQ(platform_->opened[0], "https://panel.example.com/app-authorize/?id=" + id);
  EXPECT_EQ(platform_->opened[1], "https://pay.example.com/p?o=1");
}

TEST_F(DesktopCommandsTest, TrayLocaleIsSwitchedAndStored) {
  EXPECT_EQ(*call("set_tray_locale", {{"locale", "ko"}}), nullptr);
  EXPECT_EQ(*locale_->get(), "ko");
  std::ifstream in(root_ / "data" / "ui-locale.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ko");
  EXPECT_EQ(call("set_tray_locale", {{"locale", "KO"}}).error(), "Unsupported locale");
  EXPECT_EQ(call("set_tray_locale", json::object()).error(), "Unsupported locale");
}

TEST_F(DesktopCommandsTest, LoginStartupRefusesABuildTreeCopy) {
  // This test runs from the build tree, which is no installed copy.
  EXPECT_EQ(call("login_startup", json::object()).error(),
            "Launch at login requires an installed copy of the application");
  EXPECT_EQ(call("login_startup", {{"enabled", "yes"}}).error(),
            "Cannot update login item: enabled must be a boolean");
}

}  // namespace
}  // namespace orvalo::shell
