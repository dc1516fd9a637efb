// Connect and disconnect, again and again, with traffic through each
// session: `app --browser` (whose tray loop polls the session every second
// meanwhile) with the real helper and a SOCKS5 node. After a warm-up the
// application's descriptors, threads, children and resident memory are
// taken; after the measured cycles they must be back where they were
// (descriptors and children exactly, threads no more, memory within a small
// margin for allocator growth; under AddressSanitizer, whose quarantine
// holds freed memory, its leak check at the application's exit instead).
//
// ORVALO_SOAK_CYCLES sets the number of measured cycles (500 by default).
#include <curl/curl.h>

#include <cstdlib>

#include "load_e2e/tests/load_support.h"

namespace orvalo::load {
namespace {

constexpr int kWarmUpCycles = 20;
constexpr int kDefaultCycles = 500;
constexpr std::uint64_t kMemoryMarginKib = 10 * 1024;
// Idle threads of the blocking pool leave after 10 s; figures are taken
// once they have.
constexpr auto kIdleThreadsGone = 11s;

int soak_cycles() {
  const char* value = std::getenv("ORVALO_SOAK_CYCLES");
  if (value == nullptr || *value == '\0') return kDefaultCycles;
  const int cycles = std::atoi(value);
  return cycles > 0 ? cycles : kDefaultCycles;
}

std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// GET `address` through the session's HTTP proxy; the body, or nullopt.
std::optional<std::string> get_through(std::uint16_t port, const std::string& address) {
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

class SoakCycles : public SessionFixture {
 protected:
  // One cycle: connect, a request through the session, disconnect. False
  // (with the failure recorded) when any step went wrong.
  bool cycle(int number) {
    const auto port = connect_session();
    if (!port) {
      ADD_FAILURE() << "cycle " << number << ": no session";
      return false;
    }
    const auto body = get_through(*port, target_->url("/ping"));
    EXPECT_EQ(body.value_or("(no answer)"), "pong") << "cycle " << number;
    const json stopped = app_->core("stop", nullptr, 60s);
    EXPECT_TRUE(stopped.contains("ok") && stopped["ok"]["phase"] == "disconnected")
        << "cycle " << number << ": " << stopped.dump();
    return body == "pong" && stopped.contains("ok");
  }

  // The figures once the helpers of earlier cycles are reaped and idle
  // pool threads have left: waits (at most 30 s more) until descriptors
  // and children are down to `expected`'s, when given.
  Figures settled(const std::optional<Figures>& expected) {
    std::this_thread::sleep_for(kIdleThreadsGone);
    Figures now = figures_of(app_->pid());
    for (int i = 0; expected && i < 150; ++i) {
      if (now.descriptors <= expected->descriptors && now.children <= expected->children &&
          now.threads <= expected->threads) {
        break;
      }
      std::this_thread::sleep_for(200ms);
      now = figures_of(app_->pid());
    }
    return now;
  }
};

TEST_F(SoakCycles, ConnectDisconnectCyclesLeaveNothingBehind) {
  const int cycles = soak_cycles();
  start_app();
  prepare_session();

  for (int number = 0; number < kWarmUpCycles; ++number) ASSERT_TRUE(cycle(number));
  const Figures before = settled(std::nullopt);

  const auto start = Clock::now();
  int failed = 0;
  for (int number = 0; number < cycles; ++number) {
    if (!cycle(kWarmUpCycles + number) && ++failed >= 5) FAIL() << "stopping after 5 failed cycles";
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const Figures after = settled(before);

  report("soak: " + std::to_string(cycles) + " connect/traffic/disconnect cycles in " + std::to_string(seconds) +
         " s (" + std::to_string(seconds * 1000 / cycles) + " ms per cycle)");
  report("soak: after " + std::to_string(kWarmUpCycles) + " warm-up cycles: " + describe(before));
  report("soak: after " + std::to_string(cycles) + " more cycles:   " + describe(after));
  EXPECT_EQ(after.descriptors, before.descriptors) << descriptor_kinds(app_->pid());
  EXPECT_EQ(after.children, before.children);
  EXPECT_LE(after.threads, before.threads);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine (256 MiB by default),
  // so resident memory grows without any leak; there, LeakSanitizer's check
  // at the application's exit (a non-zero exit status) stands in for it.
  report("soak: resident memory not compared under AddressSanitizer");
#else
  EXPECT_LE(after.rss_kib, before.rss_kib + kMemoryMarginKib);
#endif
  EXPECT_EQ(children_of(app_->pid()).size(), 0u) << "a helper outlived its session";

  const auto status = app_->finish(30s);
  ASSERT_TRUE(status) << "the application did not quit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace orvalo::load
