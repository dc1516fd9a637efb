// The disk fills up or turns read-only under every file the client keeps:
// the network settings, the subscription cache, the transport's switch and
// policy.json, and the tray language. Each save must answer its own message,
// leave the previous file readable with the same content, leave no
// temporary file behind and keep no descriptor or child process.
//
// The file systems are tiny tmpfs mounts that exist only in this test
// program's own mount namespace: before main runs (while the process still
// has one thread) it unshares its mount namespace and makes every mount in
// it private, so nothing it mounts is ever seen outside. Without root, or
// when that fails, the tests are skipped and nothing is mounted.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api_transport/codes.h"
#include "api_transport/refresh.h"
#include "api_transport/transport.h"
#include "base/random_id.h"
#include "fault_e2e/tests/leak_check.h"
#include "runtime/runtime.h"
#include "shell/tray_copy/tray_locale.h"
#include "testing/loopback_server.h"
#include "testing/test_ca.h"

namespace orvalo::fault {
namespace {

using testing::LoopbackServer;
using testing::Response;
using testing::TestCa;

// Why private mounts are unavailable; empty when they are.
std::string private_mounts_problem = "not set up";

struct PrivateMountNamespace {
  PrivateMountNamespace() {
    if (::geteuid() != 0) {
      private_mounts_problem = "needs root for a private mount namespace with its own tmpfs";
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      private_mounts_problem = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
      return;
    }
    // Without this, mounts below a shared mount would propagate back out.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      private_mounts_problem = std::string("making / private failed: ") + std::strerror(errno);
      return;
    }
    private_mounts_problem.clear();
  }
};
const PrivateMountNamespace private_namespace;

enum class Fault { full, read_only };

std::string fault_name(Fault fault) { return fault == Fault::full ? "Full" : "ReadOnly"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `dir` with its content.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files[fs::relative(it->path(), dir).string()] = read_file(it->path());
  }
  return files;
}

std::string subscription(const std::string& node) {
  return "proxies:\n"
         "  - {name: " + node + ", type: socks5, server: 127.0.0.1, port: 1080}\n"
         "proxy-groups:\n"
         "  - {name: Proxy, type: select, proxies: [" + node + "]}\n"
         "rules:\n"
         "  - MATCH,Proxy\n";
}

class DiskFault : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    if (!private_mounts_problem.empty()) GTEST_SKIP() << private_mounts_problem;
    root_ = fs::temp_directory_path() / ("disk-fault-" + base::uuid_v4_simple());
    disk_ = root_ / "disk";
    fs::create_directories(disk_);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700"), 0)
        << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Makes the disk full or read-only; what is on it stays.
  void break_disk() {
    if (GetParam() == Fault::read_only) {
      ASSERT_EQ(::mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                        "size=256k"),
                0)
          << std::strerror(errno);
      return;
    }
    // The filler lives outside the directories under test.
    std::ofstream filler(disk_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
    ASSERT_EQ(::access((disk_ / "filler").c_str(), F_OK), 0);
    std::ofstream probe(disk_ / "probe", std::ios::binary);
    probe << "x";
    probe.flush();
    ASSERT_FALSE(probe.good()) << "the disk is not full";
  }

  // The message of the private-file step that fails first.
  std::string private_file_message() const {
    return GetParam() == Fault::full ? "无法保存运行文件" : "无法保护运行目录";
  }

  fs::path root_;
  fs::path disk_;
  bool mounted_ = false;
};

TEST_P(DiskFault, SettingsKeepThePreviousFile) {
  Runtime runtime(FAKE_HELPER_PATH, disk_ / "core");
  CoreSettings previous;
  previous.mtu = 1400;
  ASSERT_TRUE(runtime.save_settings(previous));
  const auto before_files = files_below(disk_ / "core");
  ASSERT_TRUE(before_files.contains("settings.json"));
  break_disk();
  const Resources before = Resources::now();

  CoreSettings next;
  next.mtu = 1600;
  EXPECT_EQ(error_of(runtime.save_settings(next)), private_file_message());
  EXPECT_EQ(files_below(disk_ / "core"), before_files);
  auto read = runtime.settings();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->mtu, 1400);
  expect_nothing_leaked(before, "settings save");
}

TEST_P(DiskFault, SubscriptionCacheKeepsThePreviousFile) {
  TestCa ca = TestCa::create();
  ::setenv("ORVALO_EXTRA_CA_FILE", ca.certificate_file().c_str(), 1);
  auto server = LoopbackServer::https(ca);
  server->route("/sub", Response::text(subscription("hk-1")));
  server->route("/next", Response::text(subscription("us-1")));
  {
    Runtime runtime(FAKE_HELPER_PATH, disk_ / "core");
    ASSERT_TRUE(runtime.prepare(server->url("/sub"), "owner-a"));
    const auto before_files = files_below(disk_ / "core");
    ASSERT_EQ(before_files.size(), 1u);
    break_disk();
    const Resources before = Resources::now();

    // The refresh itself works; only its cache cannot be written.
    const auto refreshed = runtime.prepare(server->url("/next"), "owner-a");
    EXPECT_EQ(error_of(refreshed), private_file_message());
    EXPECT_EQ(runtime.snapshot().error, private_file_message());
    ASSERT_TRUE(runtime.snapshot().profile);
    EXPECT_EQ(runtime.snapshot().profile->nodes.at(0).name, "us-1") << "the new configuration stays loaded";
    EXPECT_EQ(files_below(disk_ / "core"), before_files);
    // A change of mode is kept even though its cache cannot be written.
    const auto moded = runtime.mode("global");
    EXPECT_EQ(error_of(moded), private_file_message());
    EXPECT_EQ(runtime.snapshot().mode, "global");
    EXPECT_EQ(files_below(disk_ / "core"), before_files);
    expect_nothing_leaked(before, "cache save");
  }
  // The previous cache still loads: offline, the next start shows hk-1.
  Runtime restarted(FAKE_HELPER_PATH, disk_ / "core");
  server.reset();
  EXPECT_FALSE(restarted.prepare("https://127.0.0.1:9/sub", "owner-a"));
  ASSERT_TRUE(restarted.snapshot().profile);
  EXPECT_EQ(restarted.snapshot().profile->nodes.at(0).name, "hk-1");
  ::unsetenv("ORVALO_EXTRA_CA_FILE");
}

TEST_P(DiskFault, TransportSwitchKeepsItsFileAndAnUnsavablePolicyIsDropped) {
  TestCa ca = TestCa::create();
  ::setenv("ORVALO_EXTRA_CA_FILE", ca.certificate_file().c_str(), 1);
  auto server = LoopbackServer::https(ca);
  const std::string panel = server->origin();
  const std::string token(64, 'a');
  server->route(api_transport::kPolicyPath,
                Response::text(R"({"enabled":false,"node_input":null,"revision":1})"));
  const fs::path dir = disk_ / "api-transport";
  auto configure = [&](api_transport::ApiTransport& transport) -> std::expected<api_transport::Status, std::string> {
    transport.force_refresh();
    auto step = transport.prepare_configure(panel, token);
    if (!step) return std::unexpected(step.error());
    if (auto* status = std::get_if<api_transport::Status>(&*step)) return *status;
    const auto& prepared = std::get<api_transport::PreparedConfigure>(*step);
    prepared.execute();
    return transport.apply_configure(prepared);
  };
  {
    api_transport::ApiTransport transport("/nonexistent/helper", dir);
    ASSERT_TRUE(transport.set_enabled(true));
    auto first = configure(transport);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->revision, 1u);
    const auto before_files = files_below(dir);
    ASSERT_TRUE(before_files.contains("policy.json"));
    ASSERT_EQ(before_files.at("enabled"), "true");
    break_disk();
    const Resources before = Resources::now();

    server->route(api_transport::kPolicyPath,
                  Response::text(R"({"enabled":false,"node_input":null,"revision":2})"));
    // The switch first: dropping policy.json below frees room on the full disk.
    EXPECT_EQ(error_of(transport.set_enabled(false)), api_transport::code::kSaveFailed);
    EXPECT_EQ(error_of(configure(transport)), api_transport::code::kSaveFailed);
    EXPECT_FALSE(transport.status().enabled) << "off for this session";
    // A policy that cannot be kept is dropped together with its cache file,
    // so an outdated policy cannot come back at the next start; where the
    // disk refuses even the removal the old file stays whole. Either way no
    // half-written file and no temporary file is left, and the switch keeps
    // its previous value.
    auto after_files = files_below(dir);
    auto expected_files = before_files;
    if (GetParam() == Fault::full) expected_files.erase("policy.json");
    EXPECT_EQ(after_files, expected_files);
    expect_nothing_leaked(before, "policy and switch saves");
  }
  // A restart adopts what is left: the switch, and the old policy only where
  // the read-only disk kept it.
  server.reset();
  api_transport::ApiTransport restarted("/nonexistent/helper", dir);
  EXPECT_TRUE(restarted.status().enabled);
  ASSERT_TRUE(restarted.bind_deployment(panel, token));
  if (GetParam() == Fault::full) {
    EXPECT_FALSE(restarted.status().revision);
  } else {
    EXPECT_EQ(restarted.status().revision, 1u);
  }
  ::unsetenv("ORVALO_EXTRA_CA_FILE");
}

TEST_P(DiskFault, TrayLanguageKeepsThePreviousFile) {
  const fs::path app_dir = disk_ / "app";
  shell::TrayLocale locale("en-US");
  const shell::DataDirResolver resolver = [&] { return std::expected<fs::path, std::string>(app_dir); };
  ASSERT_TRUE(shell::set_tray_locale(locale, "ja", resolver));
  const auto before_files = files_below(app_dir);
  ASSERT_EQ(before_files.at(std::string(shell::kLocaleFileName)), "ja");
  break_disk();
  const Resources before = Resources::now();

  EXPECT_EQ(error_of(shell::set_tray_locale(locale, "ko", resolver)), "Cannot save language");
  EXPECT_EQ(locale.get().value_or(""), "ko") << "the tray has already switched";
  EXPECT_EQ(files_below(app_dir), before_files);
  EXPECT_EQ(shell::load_tray_locale(app_dir), "ja");
  expect_nothing_leaked(before, "language save");
}

// The helper's record of the desktop's proxy values lives on a broken disk:
// without a record it must not touch the desktop at all (nothing could put
// the values back), and the session runs without the system proxy.
TEST_P(DiskFault, NoSystemProxyRecordNoChangeOfTheDesktop) {
  const fs::path helper = fs::path(ORVALO_BIN_DIR) / "resources" / "orvalo-core-helper";
  if (!fs::exists(helper)) GTEST_SKIP() << "the helper is not built";
  for (const char* sub : {"bin", "keys"}) fs::create_directories(root_ / sub);
  fs::copy_file(fs::path(ORVALO_SOURCE_DIR) / "apps" / "core-helper" / "tests" / "fake-gsettings",
                root_ / "bin" / "gsettings");
  fs::permissions(root_ / "bin" / "gsettings", fs::perms::owner_all);
  fs::create_directories(disk_ / "state" / "orvalo");
  TestCa ca = TestCa::create();
  auto server = LoopbackServer::https(ca);
  server->route("/sub", Response::text(subscription("hk-1")));
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  const std::map<std::string, std::string> environment = {
      {"PATH", (root_ / "bin").string() + ":" + path},
      {"FAKE_GSETTINGS_DIR", (root_ / "keys").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-test-bus"},
      {"XDG_STATE_HOME", (disk_ / "state").string()},
      {"ORVALO_EXTRA_CA_FILE", ca.certificate_file().string()},
      {"ORVALO_LATENCY_URL", "http://127.0.0.1:9/"}};
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);

  Runtime runtime(helper, root_ / "core");
  ASSERT_TRUE(runtime.prepare(server->url("/sub"), "owner-a"));
  ASSERT_TRUE(runtime.choose("Proxy", "hk-1"));
  const auto before_files = files_below(disk_ / "state");
  break_disk();
  const Resources before = Resources::now();
  auto started = runtime.start_session(false, true);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->phase, phase::kConnected);
  EXPECT_FALSE(started->system_proxy);
  ASSERT_TRUE(runtime.stop());
  // Only reads of the desktop happened; no key file was written.
  for (const auto& entry : fs::directory_iterator(root_ / "keys")) {
    EXPECT_EQ(entry.path().filename(), "calls") << "the desktop was changed without a record";
  }
  {
    std::ifstream calls(root_ / "keys" / "calls");
    for (std::string line; std::getline(calls, line);) EXPECT_FALSE(line.starts_with("set ")) << line;
  }
  // No record and no temporary file; the empty lock file that guards the
  // record may stay.
  auto after_files = files_below(disk_ / "state");
  after_files.erase("orvalo/system-proxy.lock");
  EXPECT_EQ(after_files, before_files);
  expect_nothing_leaked(before, "system-proxy record");

  ::setenv("PATH", path.c_str(), 1);
  for (const char* name : {"FAKE_GSETTINGS_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_STATE_HOME",
                           "ORVALO_EXTRA_CA_FILE", "ORVALO_LATENCY_URL"}) {
    ::unsetenv(name);
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskFault, ::testing::Values(Fault::full, Fault::read_only),
                         [](const auto& info) { return fault_name(info.param); });

}  // namespace
}  // namespace orvalo::fault
