// Rule-provider files stay inside ./providers/ of the helper's working
// directory. A subscription's `path` is replaced by the client before the
// helper sees it, but the helper checks again: a provider path is the one
// place where outside text names a file the core writes. Here the checks of
// the path text, and the real helper (`--validate`) against symbolic links
// that lead out of the providers directory, for reading and for writing.
#include "helper_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "config/runtime_config.h"
#include "groups/policy_table.h"

namespace orvalo::helper::testing {
namespace {

namespace fs = std::filesystem;

TEST(ProviderConfinement, PathTextNamesOneFileDirectlyInsideProviders) {
  const std::string long_name(201, 'a');
  struct Case {
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {"./providers/rule-providers-0.yaml", true},
      {"./providers/a.b_c-d.txt", true},
      {"./providers/" + std::string(200, 'a'), true},
      {"./providers/" + long_name, false},
      {"../providers/x.yaml", false},
      {"./providers/../settings.json", false},
      {"./providers/..", false},
      {"./providers/.", false},
      {"./providers/..\\..\\settings.json", false},
      {"./providers\\..\\settings.json", false},
      {".\\providers\\x.yaml", false},
      {"./providers/a/../../x", false},
      {"./providers//x.yaml", false},
      {"./providers/x.yaml/", false},
      {"/etc/passwd", false},
      {"/tmp/./providers/x.yaml", false},
      {"providers/x.yaml", false},
      {"~/x.yaml", false},
      {"./providers/~", false},
      {"./providers/$HOME", false},
      {"./providers/x.yaml\n", false},
      {"./providers/x y.yaml", false},
      {std::string("./providers/x.yaml\0/../../etc/passwd", 36), false},
      {std::string("./providers/\0", 13), false},
      {"./providers/%2e%2e", false},
      {"./providers/x\xc0\xaf..", false},
      {"./PROVIDERS/x.yaml", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_provider_path(c.path), c.safe) << c.path;
  }
}

// The whole configuration is refused for a bad path, whichever way the path
// is written in YAML.
TEST(ProviderConfinement, ConfigurationsWithAnEscapingPathAreRefused) {
  const std::string head =
      "proxies: []\nproxy-groups: [{name: G, type: select, proxies: [DIRECT]}]\n"
      "rules: ['RULE-SET,r,DIRECT', 'MATCH,G']\n"
      "rule-providers:\n  r: {type: http, behavior: domain, url: 'https://127.0.0.1/r', path: ";
  const std::string paths[] = {
      "'../../.ssh/authorized_keys'",
      "'/root/.bashrc'",
      "'./providers/..\\\\..\\\\settings.json'",
      "\"./providers/x.yaml\\0../../etc\"",
      "'" + std::string(4096, 'a') + "'",
      "!!str ../x",
      "[./providers/a.yaml]",
      "{file: ./providers/a.yaml}",
      "12",
      "~",
  };
  for (const auto& path : paths) {
    auto config = load_config(head + path + "}\n", OutboundRegistry::standard());
    ASSERT_FALSE(config.has_value()) << path;
    EXPECT_NE(config.error().find("./providers/"), std::string::npos) << path << ": " << config.error();
  }
}

std::string config_with_provider(const std::string& url) {
  return "proxies: []\n"
         "proxy-groups: [{name: Orvalo, type: select, proxies: [DIRECT]}]\n"
         "rule-providers:\n"
         "  ads: {type: http, behavior: domain, url: '" + url + "', path: "
         "./providers/rule-providers-0.yaml, interval: 86400}\n"
         "rules: ['RULE-SET,ads,REJECT', 'MATCH,Orvalo']\n";
}

RunResult validate(const std::string& config, const fs::path& cwd,
                   std::map<std::string, std::string> env = {}) {
  return run({"sh", "-c", "cd \"$0\" && exec \"$1\" --validate", cwd.string(), helper_path()}, config,
             env, std::chrono::seconds(60));
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ProviderLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    work_ = root_ / "work";
    outside_ = root_ / "outside";
    fs::create_directories(work_);
    fs::create_directories(outside_);
    // A file of the client's own beside the working directory, and one that
    // would parse as a rule set.
    std::ofstream(outside_ / "settings.json") << "{\"keep\": true}\n";
    std::ofstream(outside_ / "rules.yaml") << "payload:\n  - '+.outside.test'\n";
    unreachable_ = "https://127.0.0.1:" + std::to_string(free_port()) + "/ads.yaml";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, work_, outside_;
  std::string unreachable_;
};

// Only a plain file directly inside a real providers directory is read: a
// link that leads out (to a file, or the whole directory) is not followed,
// so the core never takes another file's content as its rules.
TEST_F(ProviderLinks, LinksLeadingOutAreNotRead) {
  fs::create_directory(work_ / "providers");
  fs::create_symlink(outside_ / "rules.yaml", work_ / "providers" / "rule-providers-0.yaml");
  auto linked_file = validate(config_with_provider(unreachable_), work_);
  EXPECT_NE(linked_file.exit_code, 0) << "a linked provider file was read";

  fs::remove_all(work_ / "providers");
  fs::create_directory_symlink(outside_, work_ / "providers");
  fs::copy_file(outside_ / "rules.yaml", outside_ / "rule-providers-0.yaml");
  auto linked_dir = validate(config_with_provider(unreachable_), work_);
  EXPECT_NE(linked_dir.exit_code, 0) << "a file in a linked providers directory was read";

  // The same content as a plain file is used.
  fs::remove(work_ / "providers");
  fs::create_directory(work_ / "providers");
  fs::copy_file(outside_ / "rules.yaml", work_ / "providers" / "rule-providers-0.yaml");
  auto plain = validate(config_with_provider(unreachable_), work_);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
}

// A download replaces a link in providers/ by a private file of its own and
// never writes through it, nor into a linked directory.
TEST_F(ProviderLinks, DownloadsNeverWriteThroughALink) {
  auto cert = root_ / "cert.pem";
  auto key = root_ / "key.pem";
  auto made = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   key.string(), "-out", cert.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto www = root_ / "www";
  fs::create_directory(www);
  std::ofstream(www / "ads.yaml") << "payload:\n  - '+.ads.test'\n";
  auto port = free_port();
  Child server({"openssl", "s_server", "-quiet", "-WWW", "-accept", "127.0.0.1:" + std::to_string(port),
                "-cert", cert.string(), "-key", key.string()},
               {}, www);
  ASSERT_TRUE(wait_for_port(port, std::chrono::seconds(10)));
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/ads.yaml";
  const std::map<std::string, std::string> env = {{"ORVALO_PROVIDER_CA_FILE", cert.string()}};

  fs::create_directory(work_ / "providers");
  fs::create_symlink(outside_ / "settings.json", work_ / "providers" / "rule-providers-0.yaml");
  auto through_file = validate(config_with_provider(url), work_, env);
  EXPECT_EQ(through_file.exit_code, 0) << through_file.err;
  EXPECT_EQ(read_all(outside_ / "settings.json"), "{\"keep\": true}\n");
  struct stat info {};
  ASSERT_EQ(::lstat((work_ / "providers" / "rule-providers-0.yaml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link is replaced, not followed";
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(read_all(work_ / "providers" / "rule-providers-0.yaml").find("ads.test"), std::string::npos);

  fs::remove_all(work_ / "providers");
  fs::create_directory_symlink(outside_, work_ / "providers");
  auto through_dir = validate(config_with_provider(url), work_, env);
  EXPECT_EQ(through_dir.exit_code, 0) << "the downloaded rules are still used: " << through_dir.err;
  EXPECT_FALSE(fs::exists(outside_ / "rule-providers-0.yaml")) << "written into a linked directory";
  for (const auto& entry : fs::directory_iterator(outside_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
  }
}

}  // namespace
}  // namespace orvalo::helper::testing
