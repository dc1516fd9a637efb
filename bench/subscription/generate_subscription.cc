/*
 * Builds a large YAML subscription and two provider lists as plain strings from a few counts. One
 * seeded random engine is passed by reference through every node that is written, so the order of
 * the calls is part of the result. Groups hold no list of nodes: they compute member names again
 * from the index, which works because a name depends only on its prefix and index.
 */
#include "generate_subscription.h"

#include <random>

namespace orvalo::bench {
namespace {

const char* kRegions[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 新加坡", "🇺🇸 美国", "🇹🇼 台湾", "🇰🇷 韩国", "🇩🇪 德国", "🇬🇧 英国"};

// The index keeps names unique within a list and the prefix keeps lists apart. With an empty
// prefix, index 10 takes region 10 % 8 = 2 and gives "🇸🇬 新加坡 10 | IPLC". The 8 must match the
// length of kRegions, and i must not be negative.
std::string node_name(const std::string& prefix, int i) {
  return prefix + std::string(kRegions[i % 8]) + " " + std::to_string(i) + " | IPLC";
}

// Draws 32 hex digits and puts dashes before digits 8, 12, 16 and 20, giving 36 characters in
// groups of 8-4-4-4-12. No version or variant bits are set.
std::string uuid(std::mt19937& rng) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[rng() % 16];
  }
  return out;
}

void append_node(std::string& out, const std::string& name, int i, std::mt19937& rng) {
  std::string server = "edge" + std::to_string(i) + ".nodes.bench.example";
  out += "  - name: \"" + name + "\"\n";
  // The index alone picks the kind, so the five kinds alternate evenly through a list.
  switch (i % 5) {
    case 0:
      // The port stays within 10000 to 59999; node 19995 gets 29995.
      out += "    type: ss\n    server: " + server + "\n    port: " + std::to_string(10000 + i % 50000) +
             "\n    cipher: 2022-blake3-aes-128-gcm\n    password: \"" + uuid(rng) + "\"\n    udp: true\n";
      break;
    case 1:
      out += "    type: vmess\n    server: " + server + "\n    port: 443\n    uuid: " + uuid(rng) +
             "\n    alterId: 0\n    cipher: auto\n    tls: true\n    servername: " + server +
             "\n    network: ws\n    ws-opts:\n      path: /ray/" + std::to_string(i) + "\n      headers:\n        Host: " +
             server + "\n";
      break;
    case 2:
      out += "    type: trojan\n    server: " + server + "\n    port: 443\n    password: " + uuid(rng) +
             "\n    sni: " + server + "\n    skip-cert-verify: false\n    network: grpc\n    grpc-opts:\n"
             "      grpc-service-name: svc" + std::to_string(i % 7) + "\n";
      break;
    case 3:
      // The public-key is two 36-character identifiers joined, and the short-id keeps four digits:
      // node 9003 gets 1003.
      out += "    type: vless\n    server: " + server + "\n    port: 443\n    uuid: " + uuid(rng) +
             "\n    flow: xtls-rprx-vision\n    tls: true\n    servername: www.bench.example\n"
             "    client-fingerprint: chrome\n    reality-opts:\n      public-key: " + uuid(rng) + uuid(rng) +
             "\n      short-id: " + std::to_string(1000 + i % 9000) + "\n";
      break;
    default:
      out += "    type: hysteria2\n    server: " + server + "\n    port: 8443\n    password: " + uuid(rng) +
             "\n    sni: " + server + "\n    alpn:\n      - h3\n    up: \"50 Mbps\"\n    down: \"200 Mbps\"\n";
  }
}

// Indices restart at 0 here, so only the prefix separates these names from those in the main list.
std::string provider_list(const std::string& prefix, int count, std::mt19937& rng) {
  std::string out = "proxies:\n";
  for (int i = 0; i < count; ++i) append_node(out, node_name(prefix, i), i, rng);
  return out;
}

}  // namespace

GeneratedSubscription generate_subscription(int nodes, int groups, int members_per_group, int rules,
                                            int provider_nodes) {
  // The fixed seed makes runs repeatable. The main nodes draw first, then provider a, then b, so
  // changing the node count also changes the provider texts; groups and rules draw nothing.
  std::mt19937 rng(42);
  GeneratedSubscription g;
  std::string& out = g.subscription;
  out.reserve(9u << 20);
  out += "mixed-port: 7890\nallow-lan: true\nmode: rule\nlog-level: info\nexternal-controller: 0.0.0.0:9090\n";
  out += "dns:\n  enable: true\n  listen: 0.0.0.0:53\n  nameserver:\n    - 223.5.5.5\n";
  out += "proxies:\n";
  for (int i = 0; i < nodes; ++i) append_node(out, node_name("", i), i, rng);
  out += "proxy-providers:\n";
  // The filter names four of the eight regions, so 500 of 1,000 provider nodes match it.
  for (const char* p : {"a", "b"}) {
    out += std::string("  ") + p + ":\n    type: http\n    url: \"https://provider.bench/" + p +
           "\"\n    interval: 3600\n    path: ./" + p + ".yaml\n    filter: \"香港|日本|新加坡|美国\"\n"
           "    health-check:\n      enable: true\n      url: https://cp.bench.example/generate_204\n"
           "      interval: 600\n";
  }
  out += "proxy-groups:\n  - name: 节点选择\n    type: select\n    proxies:\n      - 自动选择\n      - DIRECT\n"
         "    use:\n      - a\n      - b\n  - name: 自动选择\n    type: url-test\n    include-all: true\n"
         "    filter: \"(?i)iplc\"\n    url: https://cp.bench.example/generate_204\n    interval: 300\n";
  for (int gi = 0; gi < groups; ++gi) {
    out += "  - name: 分组 " + std::to_string(gi) + "\n    type: " + (gi % 3 == 0 ? "url-test" : "select") +
           "\n    proxies:\n";
    for (int m = 0; m < members_per_group; ++m) {
      // Each group starts 397 nodes after the previous one. With 400 members, group 1 covers 397
      // to 796 and shares three nodes with group 0. The modulo wraps past the last node and needs
      // a non-zero node count.
      out += "      - \"" + node_name("", (gi * 397 + m) % nodes) + "\"\n";
    }
  }
  out += "rule-providers:\n  ads:\n    type: http\n    behavior: domain\n    url: https://rules.bench.example/ads.yaml\n"
         "    path: ./ruleset/ads.yaml\n    interval: 86400\n";
  out += "rules:\n  - RULE-SET,ads,REJECT\n";
  for (int r = 0; r < rules; ++r) {
    out += "  - DOMAIN-SUFFIX,site" + std::to_string(r) + ".bench.example," +
           (r % 4 == 0 ? "DIRECT" : "节点选择") + "\n";
  }
  out += "  - GEOIP,CN,DIRECT\n  - MATCH,节点选择\n";
  g.provider_a = provider_list("A ", provider_nodes, rng);
  g.provider_b = provider_list("B ", provider_nodes, rng);
  return g;
}

}  // namespace orvalo::bench
