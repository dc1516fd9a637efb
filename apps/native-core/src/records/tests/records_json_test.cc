#include <gtest/gtest.h>

#include "records/profile.h"
#include "records/service_status.h"
#include "records/snapshot.h"

namespace orvalo {
namespace {

Json parse(const char* text) { return *base::parse_json(text); }

TEST(ProfileJsonTest, WritesKeysInRecordOrder) {
  Profile profile{{{"hk", "vmess"}, {"jp", "trojan"}}, {{"Proxy", {"hk", "jp"}}}};
  EXPECT_EQ(to_json(profile).dump(),
            R"({"nodes":[{"name":"hk","kind":"vmess"},{"name":"jp","kind":"trojan"}],)"
            R"("groups":[{"name":"Proxy","members":["hk","jp"]}]})");
  Profile empty_nodes{{}, {{"G", {}}}};
  EXPECT_EQ(to_json(empty_nodes).dump(), R"({"nodes":[],"groups":[{"name":"G","members":[]}]})");
}

TEST(ProfileJsonTest, ReadRequiresEveryKeyAndDropsUnknownOnes) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"nodes":[],"groups":[]})", true},
      {R"({"nodes":[{"name":"a","kind":"ss","x":1}],"groups":[{"name":"g","members":["a"],"y":2}],"z":3})", true},
      {R"({"groups":[]})", false},
      {R"({"nodes":[]})", false},
      {R"({"nodes":[{"name":"a"}],"groups":[]})", false},
      {R"({"nodes":[{"kind":"ss"}],"groups":[]})", false},
      {R"({"nodes":[],"groups":[{"name":"g"}]})", false},
      {R"({"nodes":[],"groups":[{"name":"g","members":[1]}]})", false},
      {R"({"nodes":{},"groups":[]})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_from_json(parse(c.text)).has_value(), c.ok) << c.text;

  auto group = group_from_json(parse(R"({"name":"g","members":["a","b"],"extra":true})"));
  ASSERT_TRUE(group);
  EXPECT_EQ(to_json(*group).dump(), R"({"name":"g","members":["a","b"]})");
}

TEST(SnapshotJsonTest, DefaultSnapshotWritesAllKeysInOrder) {
  EXPECT_EQ(to_json(Snapshot{}).dump(),
            R"({"phase":"disconnected","profile":null,"selected":"","group":"","mode":"rule",)"
            R"("upload":0,"download":0,"tun":false,"system_proxy":false,"stats":null,)"
            R"("error":null,"updated_at":0,"connectivity":"unchecked"})");
}

TEST(SnapshotJsonTest, RoundTripKeepsEveryField) {
  Snapshot full;
  full.phase = phase::kConnected;
  full.profile = Profile{{{"n", "ss"}}, {{"g", {"n"}}}};
  full.selected = "n";
  full.group = "g";
  full.mode = "global";
  full.upload = UINT64_MAX;
  full.download = 7;
  full.tun = true;
  full.system_proxy = true;
  full.stats = parse(R"({"z":1,"a":[true]})");
  full.error = "断开";
  full.updated_at = 1700000000;
  full.connectivity = "ok";
  auto back = snapshot_from_json(parse(to_json(full).dump().c_str()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  EXPECT_EQ(back->stats.dump(), R"({"z":1,"a":[true]})");
}

TEST(SnapshotJsonTest, ReadFillsDefaultsDropsUnknownAndRejectsWrongTypes) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({})", true},
      {R"({"unknown":1,"phase":"ready"})", true},
      {R"({"profile":null,"error":null,"stats":{"x":1}})", true},
      {R"({"phase":1})", false},
      {R"({"upload":-1})", false},
      {R"({"download":1.5})", false},
      {R"({"tun":"true"})", false},
      {R"({"error":5})", false},
      {R"({"profile":{"nodes":[]}})", false},
      {R"("snapshot")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_from_json(parse(c.text)).has_value(), c.ok) << c.text;

  auto partial = snapshot_from_json(parse(R"({"phase":"ready","extra":{"deep":1}})"));
  ASSERT_TRUE(partial);
  Snapshot expected;
  expected.phase = phase::kReady;
  EXPECT_EQ(*partial, expected);
}

TEST(CacheJsonTest, AllThreeKeysAreRequired) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"config":"c","owner":"o","snapshot":{}})", true},
      {R"({"config":"c","owner":"o","snapshot":{},"more":1})", true},
      {R"({"owner":"o","snapshot":{}})", false},
      {R"({"config":"c","snapshot":{}})", false},
      {R"({"config":"c","owner":"o"})", false},
      {R"({"config":1,"owner":"o","snapshot":{}})", false},
      {R"({"config":"c","owner":"o","snapshot":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_from_json(parse(c.text)).has_value(), c.ok) << c.text;

  auto empty_snapshot = cache_from_json(parse(R"({"config":"c","owner":"o","snapshot":{}})"));
  ASSERT_TRUE(empty_snapshot);
  EXPECT_EQ(empty_snapshot->snapshot, Snapshot{});
  Cache cache{"mixed-port: 0\n", "abc", Snapshot{}};
  EXPECT_EQ(to_json(cache).dump().substr(0, 45), R"({"config":"mixed-port: 0\n","owner":"abc","sn)");
}

TEST(ServiceStatusJsonTest, WritesFourKeysWithNullVersion) {
  EXPECT_EQ(to_json(ServiceStatus{}).dump(),
            R"({"installed":false,"running":false,"compatible":false,"version":null})");
  EXPECT_EQ(to_json(ServiceStatus{true, true, false, "2.1.2"}).dump(),
            R"({"installed":true,"running":true,"compatible":false,"version":"2.1.2"})");
}

}  // namespace
}  // namespace orvalo
