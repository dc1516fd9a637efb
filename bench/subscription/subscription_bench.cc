// Subscription pipeline benchmark.
//
// Generates a large subscription (about 20,000 nodes of mixed kinds, 50
// groups of 400, 5,000 rules, two providers served from memory), then runs in
// one go, each in a child process of its own so that peak memory is its own:
//   pipeline: materialize_with + normalize + normalize of the output (the
//             cache load), as session preparation does;
//   floor:    one plain libfyaml parse and emit of the same subscription.
// Prints the best wall time of several rounds, the peak resident memory above
// an idle child's, and the ratios pipeline / floor. Nothing is asserted.
//
//   subscription_bench [rounds, default 3]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "generate_subscription.h"
#include "subscription/materialize.h"
#include "subscription/normalize.h"

extern "C" size_t fyaml_round_trip(const char* text, size_t length);

namespace {

using orvalo::bench::GeneratedSubscription;

struct Measured {
  double best_seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs this program again as `--child <mode> <rounds>`, so that each
// measurement starts from a fresh process and its peak memory is its own.
// The child prints its best time and its peak resident memory (VmHWM of its
// own address space; the rusage of a forked child would still count the
// parent's pages from before the exec).
Measured in_child(const char* self, const char* mode, int rounds) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    std::string count = std::to_string(rounds);
    execl(self, self, "--child", mode, count.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[128] = {};
  (void)!read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Measured m;
  std::sscanf(buf, "%lf %ld", &m.best_seconds, &m.peak_kib);
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

GeneratedSubscription generate() { return orvalo::bench::generate_subscription(20000, 50, 400, 5000, 1000); }

struct Pipeline {
  const GeneratedSubscription& g;
  std::size_t expanded_size = 0;
  std::size_t config_size = 0;

  bool operator()() {
    auto fetch = [&](std::string_view address) -> std::expected<std::string, std::string> {
      if (address == "https://provider.bench/a") return g.provider_a;
      if (address == "https://provider.bench/b") return g.provider_b;
      return std::unexpected("unknown provider");
    };
    auto expanded = orvalo::subscription::materialize_with(g.subscription, fetch);
    if (!expanded) return std::fprintf(stderr, "materialize: %s\n", expanded.error().c_str()), false;
    auto first = orvalo::subscription::normalize(*expanded, 0, orvalo::subscription::kSessionPlaceholderSecret, false);
    if (!first) return std::fprintf(stderr, "normalize: %s\n", first.error().c_str()), false;
    auto second =
        orvalo::subscription::normalize(first->config, 0, orvalo::subscription::kSessionPlaceholderSecret, false);
    if (!second) return std::fprintf(stderr, "cache load: %s\n", second.error().c_str()), false;
    expanded_size = expanded->size();
    config_size = first->config.size();
    return second->profile == first->profile;
  }
};

int child(const std::string& mode, int rounds) {
  GeneratedSubscription g = generate();
  Pipeline pipeline{g};
  std::function<bool()> work;
  if (mode == "pipeline") {
    work = std::ref(pipeline);
  } else if (mode == "floor") {
    work = [&] { return fyaml_round_trip(g.subscription.data(), g.subscription.size()) > 0; };
  } else {
    work = [] { return true; };
  }
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!work()) return 1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  long peak_kib = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "VmHWM: %ld kB", &peak_kib) == 1) break;
    }
    std::fclose(status);
  }
  std::printf("%.6f %ld\n", best, peak_kib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], std::atoi(argv[3]));
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  {
    GeneratedSubscription g = generate();
    Pipeline sizes{g};
    if (!sizes()) {
      std::fprintf(stderr, "pipeline failed\n");
      return 1;
    }
    std::printf("subscription: %.2f MiB, providers: %.2f + %.2f MiB, expanded: %.2f MiB, configuration: %.2f MiB\n",
                g.subscription.size() / 1048576.0, g.provider_a.size() / 1048576.0, g.provider_b.size() / 1048576.0,
                sizes.expanded_size / 1048576.0, sizes.config_size / 1048576.0);
  }
  const char* self = "/proc/self/exe";
  char path[4096] = {};
  ssize_t n = readlink(self, path, sizeof path - 1);
  if (n > 0) self = path;
  Measured idle = in_child(self, "idle", 1);
  Measured ours = in_child(self, "pipeline", rounds);
  Measured base = in_child(self, "floor", rounds);
  if (!idle.ok || !ours.ok || !base.ok) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  long ours_kib = ours.peak_kib - idle.peak_kib;
  long base_kib = base.peak_kib - idle.peak_kib;
#ifdef NDEBUG
  const char* build = "optimised";
#else
  const char* build = "debug (numbers are not representative)";
#endif
  std::printf("build: %s, rounds: %d, best of rounds; memory above an idle run holding the texts\n", build, rounds);
  std::printf("%-44s %9s %12s\n", "", "seconds", "peak MiB");
  std::printf("%-44s %9.3f %12.1f\n", "pipeline (materialize + normalize x2)", ours.best_seconds, ours_kib / 1024.0);
  std::printf("%-44s %9.3f %12.1f\n", "floor (libfyaml parse + emit, plain C)", base.best_seconds, base_kib / 1024.0);
  std::printf("ratio time %.2fx (target at most 3x), memory %.2fx (target under 1.5x)\n",
              ours.best_seconds / base.best_seconds, static_cast<double>(ours_kib) / static_cast<double>(base_kib));
  return 0;
}
