// `orvalo-core-helper --validate`: the configuration on standard input,
// exit status and the one-line reason on standard error, and rule providers
// fetched over HTTPS (from `openssl s_server` on loopback) into ./providers/.
#include "helper_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace orvalo::helper::testing {
namespace {

// The provider path is relative, so a fetched or pre-placed file lives under whatever directory
// `validate` changes into. The default interval of 86400 seconds is one day, so a file written
// during a test is still fresh when the helper reads it. `url` is pasted between single quotes in
// YAML and must not contain one.
std::string config_with_provider(const std::string& url, const std::string& interval = "86400") {
  return "proxies: []\n"
         "proxy-groups: [{name: Orvalo, type: select, proxies: [DIRECT]}]\n"
         "rule-providers:\n"
         "  ads: {type: http, behavior: domain, url: '" + url + "', path: "
         "./providers/rule-providers-0.yaml, interval: " + interval + "}\n"
         "rules: ['RULE-SET,ads,REJECT', 'MATCH,Orvalo']\n";
}

// After the `sh -c` script, the first argument becomes $0 and the next $1, so the directory and
// helper path need no escaping. `exec` replaces the shell, so the exit status is the helper's own.
RunResult validate(const std::string& config, const std::filesystem::path& cwd,
                   std::map<std::string, std::string> env = {}) {
  return run({"sh", "-c", "cd \"$0\" && exec \"$1\" --validate", cwd.string(), helper_path()}, config,
             env, std::chrono::seconds(60));
}

// GoogleTest builds a new fixture for each test, so a provider file saved by one test cannot count
// as fresh in another.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ValidateTest, AcceptsAGoodConfigurationAndExplainsABadOne) {
  auto good = validate("proxies: [{name: a, type: socks5, server: 127.0.0.1, port: 1080}]\n"
                       "proxy-groups: [{name: Orvalo, type: select, proxies: [a]}]\n"
                       "rules: ['MATCH,Orvalo']\nmixed-port: 0\n",
                       dir_);
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_EQ(good.err, "");

  // Each pair holds an input and a fragment its error must contain, so a rejection for an
  // unrelated reason still fails the test.
  const std::pair<const char*, const char*> bad[] = {
      {"proxies: [{name: t, type: carrier-pigeon, server: x, port: 443}]\n", "carrier-pigeon"},
      {"proxies: [\n", "YAML"},
      {"rules: ['MATCH,Nowhere']\n", "Nowhere"},
      {"", "配置为空"},
      {"- a\n", "映射"},
  };
  for (const auto& [text, part] : bad) {
    auto result = validate(text, dir_);
    EXPECT_NE(result.exit_code, 0) << text;
    EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line: " << result.err;
  }
}

TEST_F(ValidateTest, AProviderServerThatNeverAnswersIsATimeout) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel pick a free one, which `getsockname` reads back below for the
  // URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::listen(listener, 8);  // connections complete in the backlog; nothing is ever sent
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  auto url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ads.yaml";
  auto result = validate(config_with_provider(url), dir_, {{"ORVALO_PROVIDER_TIMEOUT_MS", "500"}});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find("配置校验超时"), std::string::npos) << result.err;
  ::close(listener);

  // With no listener on the port the connection is refused, which must be reported against
  // provider `ads` and not as a timeout.
  auto refused = validate(config_with_provider("https://127.0.0.1:" + std::to_string(free_port()) + "/a"), dir_);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(refused.err.find("配置校验超时"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("ads"), std::string::npos) << refused.err;
}

TEST_F(ValidateTest, AFreshProviderFileIsUsedWithoutTheNetwork) {
  std::filesystem::create_directory(dir_ / "providers");
  std::ofstream(dir_ / "providers" / "rule-providers-0.yaml") << "payload:\n  - '+.ads.test'\n";
  auto unreachable = "https://127.0.0.1:" + std::to_string(free_port()) + "/ads.yaml";
  auto result = validate(config_with_provider(unreachable), dir_);
  EXPECT_EQ(result.exit_code, 0) << result.err;

  // The temporary stream closes at the end of the statement, so the content is written out before
  // the helper starts. It is valid YAML, but `payload` is a number instead of a list.
  std::ofstream(dir_ / "providers" / "rule-providers-0.yaml") << "payload: 12\n";
  auto broken = validate(config_with_provider(unreachable), dir_);
  EXPECT_NE(broken.exit_code, 0) << "a provider file must parse";
}

TEST_F(ValidateTest, ProvidersAreFetchedOverHttpsIntoAPrivateDirectory) {
  auto cert = dir_ / "cert.pem";
  auto key = dir_ / "key.pem";
  // The URL names an IP address, so the certificate carries that address as a subjectAltName
  // entry.
  auto made = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   key.string(), "-out", cert.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto www = dir_ / "www";
  std::filesystem::create_directory(www);
  std::ofstream(www / "ads.yaml") << "payload:\n  - '+.ads.test'\n  - 'exact.test'\n";
  auto port = free_port();
  // `-WWW` serves files relative to the server's working directory, hence `www` as the last
  // argument.
  Child server({"openssl", "s_server", "-quiet", "-WWW", "-accept", "127.0.0.1:" + std::to_string(port),
                "-cert", cert.string(), "-key", key.string()},
               {}, www);
  ASSERT_TRUE(wait_for_port(port, std::chrono::seconds(10)));
  auto work = dir_ / "work";
  std::filesystem::create_directory(work);
  auto url = "https://127.0.0.1:" + std::to_string(port) + "/ads.yaml";

  // This run must come before the successful one: once a fresh provider file is saved in `work`,
  // the helper would use it without any TLS handshake.
  auto untrusted = validate(config_with_provider(url), work);
  EXPECT_NE(untrusted.exit_code, 0) << "the certificate is checked";

  // The certificate is self-signed, so it serves as its own CA.
  auto result = validate(config_with_provider(url), work, {{"ORVALO_PROVIDER_CA_FILE", cert.string()}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto saved = work / "providers" / "rule-providers-0.yaml";
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  // The mask drops the file type bits and leaves only the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((work / "providers").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::ifstream in(saved);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(content.find("exact.test"), std::string::npos);
}

}  // namespace
}  // namespace orvalo::helper::testing
