// A realistic large subscription for the benchmark: nodes of mixed kinds with
// TLS and transport options, select and url-test groups, rules, and two
// proxy providers whose lists the benchmark serves from memory.
#pragma once

#include <string>

namespace orvalo::bench {

struct GeneratedSubscription {
  std::string subscription;
  std::string provider_a;  // served for https://provider.bench/a
  std::string provider_b;  // served for https://provider.bench/b
};

// Deterministic: the same counts give the same text.
GeneratedSubscription generate_subscription(int nodes, int groups, int members_per_group, int rules,
                                            int provider_nodes);

}  // namespace orvalo::bench
