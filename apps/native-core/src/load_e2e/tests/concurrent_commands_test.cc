// Many commands at once against one running application: `app --browser`
// with a connected session (real helper, SOCKS5 node) and an API transport
// whose panel policy sends panel requests through the same kind of node
// (the panel on a non-loopback address of the test's own network
// namespace, see fault_e2e/tests/private_network.h), so
// both controllers and the helper processes behind them are busy together.
// Each round releases 200 callers at the same moment, half of them
// core_action and half api_transport; every call must come back well formed
// and with the answer its operation gives, and the tray status loop must go
// on sending `core-state` while the rounds run.
#include <algorithm>
#include <latch>
#include <map>

#include "fault_e2e/tests/private_network.h"
#include "load_e2e/tests/load_support.h"

namespace orvalo::load {
namespace {

constexpr int kCallers = 200;
constexpr int kRounds = 3;
// Panel answers that take this long keep each round going for a few tray
// ticks after the quick calls are done.
constexpr auto kSlowPanelAnswer = 3s;
const std::string kMapToken(64, 'a');

std::string bytes_to_text(const json& bytes) {
  std::string text;
  for (const auto& byte : bytes) text.push_back(static_cast<char>(byte.get<int>()));
  return text;
}

json text_to_bytes(const std::string& text) {
  json bytes = json::array();
  for (unsigned char c : text) bytes.push_back(static_cast<int>(c));
  return bytes;
}

// The operation caller `index` runs, as `call` picks it.
std::string operation_of(int index) {
  static const char* const kCore[] = {"status", "status", "connections", "mode", "settings",
                                      "local-network", "service-status", "latency-batch", "select",
                                      "cancel-latency"};
  static const char* const kApi[] = {"fetch", "fetch", "fetch", "fetch", "fetch",
                                     "slow fetch", "api status", "api status", "configure", "test"};
  return index % 2 == 0 ? kCore[(index / 2) % 10] : kApi[(index / 2) % 10];
}

class ConcurrentCommands : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The panel is on a local address that is not a loopback one, so the
    // transport must send its requests through the policy's node. That
    // address exists only in the test program's own network namespace.
    if (!fault::private_network_problem().empty()) GTEST_SKIP() << fault::private_network_problem();
    panel_ = testing::LoopbackServer::https_at(*ca_, fault::kPanelAddress, {"localhost"}, {fault::kPanelAddress});
    panel_->route("/_proxy/app-transport",
                  testing::Response::text(R"({"enabled":true,"node_input":"socks5://127.0.0.1:)" +
                                          std::to_string(socks_port_) + R"(#panel-node","revision":1})"));
    panel_->route("/user/echo", [](const testing::Request& request) {
      return testing::Response::text(request.method + ":" + request.body);
    });
    panel_->route("/user/slow", [](const testing::Request& request) {
      auto response = testing::Response::text("slow:" + request.body);
      response.header_delay = std::chrono::duration_cast<std::chrono::milliseconds>(kSlowPanelAnswer);
      return response;
    });
    panel_->route("/health", testing::Response::text(R"({"status":"ok"})"));
  }

  std::string panel_origin() const { return panel_->origin(); }

  json fetch_args(const std::string& path, const std::string& body) const {
    return {{"origin", panel_origin()}, {"map_token", kMapToken}, {"path", path},
            {"method", "POST"}, {"headers", json::object()}, {"body", text_to_bytes(body)}};
  }

  // One caller's call and the check of its answer; an empty string when the
  // answer is right, otherwise what was wrong.
  std::string call(int round, int index, BrowserApp::Call& connection) {
    const std::string tag = std::to_string(round) + "-" + std::to_string(index);
    const auto limit = 120s;
    auto core = [&](const std::string& op, const json& args) {
      return connection.run("core_action", json{{"op", op}, {"args", args}}, limit);
    };
    auto api = [&](const std::string& op, const json& args) {
      json request{{"op", op}};
      if (!args.is_null()) request["args"] = args;
      return connection.run("api_transport", request, limit);
    };
    if (index % 2 == 0) {
      switch ((index / 2) % 10) {
        case 0:
        case 1: {
          const json answer = core("status", nullptr);
          if (!answer.contains("ok") || answer["ok"]["phase"] != "connected") return "status: " + answer.dump();
          return {};
        }
        case 2: {
          const json answer = core("connections", nullptr);
          if (!answer.contains("ok") || !answer["ok"]["items"].is_array()) return "connections: " + answer.dump();
          return {};
        }
        case 3: {
          const std::string mode = index % 4 == 0 ? "global" : "rule";
          const json answer = core("mode", {{"mode", mode}});
          if (!answer.contains("ok") || answer["ok"]["mode"] != mode) return "mode: " + answer.dump();
          return {};
        }
        case 4: {
          const json answer = core("settings", nullptr);
          if (!answer.contains("ok") || !answer["ok"].contains("mtu")) return "settings: " + answer.dump();
          return {};
        }
        case 5: {
          const json answer = core("local-network", nullptr);
          if (!answer.contains("ok") || !answer["ok"].contains("allow_lan")) return "local-network: " + answer.dump();
          return {};
        }
        case 6: {
          const json answer = core("service-status", nullptr);
          if (!answer.contains("ok") || answer["ok"]["installed"] != false) return "service-status: " + answer.dump();
          return {};
        }
        case 7: {
          // Batches replace each other in the job registry: each answers,
          // cancelled or not.
          const json answer =
              core("latency-batch", {{"id", "load-" + tag}, {"nodes", {"local-socks"}}});
          if (!answer.contains("ok") || !answer["ok"]["cancelled"].is_boolean()) return "latency-batch: " + answer.dump();
          return {};
        }
        case 8: {
          const json answer = core("select", {{"group", "Proxy"}, {"node", "local-socks"}});
          if (!answer.contains("ok") || answer["ok"]["selected"] != "local-socks") return "select: " + answer.dump();
          return {};
        }
        default: {
          const json answer = core("cancel-latency", {{"id", "nothing-" + tag}});
          if (!answer.contains("ok") || answer["ok"]["cancelled"] != true) return "cancel-latency: " + answer.dump();
          return {};
        }
      }
    }
    switch ((index / 2) % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {
        const json answer = api("fetch", fetch_args("/user/echo", "body-" + tag));
        if (!answer.contains("ok") || answer["ok"]["status"] != 200 ||
            bytes_to_text(answer["ok"]["body"]) != "POST:body-" + tag) {
          return "fetch: " + answer.dump();
        }
        return {};
      }
      case 5: {
        const json answer = api("fetch", fetch_args("/user/slow", tag));
        if (!answer.contains("ok") || bytes_to_text(answer["ok"]["body"]) != "slow:" + tag) {
          return "slow fetch: " + answer.dump();
        }
        return {};
      }
      case 6:
      case 7: {
        const json answer = api("status", nullptr);
        if (!answer.contains("ok") || answer["ok"]["enabled"] != true) return "api status: " + answer.dump();
        return {};
      }
      case 8: {
        const json answer = api("configure", {{"origin", panel_origin()}, {"map_token", kMapToken}});
        if (!answer.contains("ok") || answer["ok"]["configured"] != true) return "configure: " + answer.dump();
        return {};
      }
      default: {
        // One health test runs at a time; the others are told so.
        const json answer = api("test", {{"origin", panel_origin()}, {"map_token", kMapToken}});
        if (answer.contains("ok") && answer["ok"]["latency"].is_number_unsigned()) return {};
        if (answer.contains("error") && answer["error"] == "API_PROXY_TEST_BUSY") return {};
        return "test: " + answer.dump();
      }
    }
  }

  std::unique_ptr<testing::LoopbackServer> panel_;
};

TEST_F(ConcurrentCommands, TwoHundredCallsAtOnceAllAnswerWhileTheTrayKeepsTicking) {
  start_app();
  prepare_session();
  ASSERT_TRUE(connect_session());
  const json enabled = app_->api("enable", {{"enabled", true}});
  ASSERT_TRUE(enabled.contains("ok")) << enabled.dump();
  const json configured = app_->api("configure", {{"origin", panel_origin()}, {"map_token", kMapToken}}, 60s);
  ASSERT_TRUE(configured.contains("ok")) << configured.dump();
  ASSERT_EQ(configured["ok"]["configured"], true) << configured.dump();
  ASSERT_EQ(configured["ok"]["available"], true) << configured.dump();

  // For comparison: the same calls one at a time on an idle application.
  {
    std::string alone;
    for (const char* operation : {"fetch", "status"}) {
      const auto started = Clock::now();
      const json answer = std::string(operation) == "fetch"
                              ? app_->api("fetch", fetch_args("/user/echo", "alone"))
                              : app_->core("status");
      EXPECT_TRUE(answer.contains("ok")) << answer.dump();
      alone += std::string(" ") + operation + " " +
               std::to_string(std::chrono::duration<double>(Clock::now() - started).count()).substr(0, 5);
    }
    report("concurrent commands: one call alone (s):" + alone);
  }

  const Figures before = figures_of(app_->pid());
  std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;  // while calls were in flight
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> outcomes(kCallers);
    std::vector<double> took(kCallers);
    // Connected one after the other, paced so the application's listen
    // queue never overflows, then all sent at the same moment.
    const auto connecting = Clock::now();
    std::vector<std::unique_ptr<BrowserApp::Call>> connections;
    for (int index = 0; index < kCallers; ++index) {
      connections.push_back(std::make_unique<BrowserApp::Call>(*app_));
      ASSERT_TRUE(connections.back()->connected());
      std::this_thread::sleep_for(5ms);
    }
    std::latch go(kCallers);
    const double connect_seconds = std::chrono::duration<double>(Clock::now() - connecting).count();
    const auto round_start = Clock::now();
    std::vector<std::thread> callers;
    for (int index = 0; index < kCallers; ++index) {
      callers.emplace_back([&, index] {
        go.arrive_and_wait();
        const auto started = Clock::now();
        outcomes[index] = call(round, index, *connections[index]);
        took[index] = std::chrono::duration<double>(Clock::now() - started).count();
      });
    }
    for (auto& caller : callers) caller.join();
    windows.emplace_back(round_start, Clock::now());
    const double seconds = std::chrono::duration<double>(Clock::now() - round_start).count();
    int wrong = 0;
    for (int index = 0; index < kCallers; ++index) {
      if (outcomes[index].empty()) continue;
      ++wrong;
      ADD_FAILURE() << "round " << round << " call " << index << ": " << outcomes[index];
    }
    std::map<std::string, double> longest;
    for (int index = 0; index < kCallers; ++index) {
      longest[operation_of(index)] = std::max(longest[operation_of(index)], took[index]);
    }
    std::string by_operation;
    for (const auto& [operation, seconds_taken] : longest) {
      by_operation += " " + operation + " " + std::to_string(seconds_taken).substr(0, 5);
    }
    report("concurrent commands: round " + std::to_string(round + 1) + ": longest per operation (s):" + by_operation);
    report("concurrent commands: round " + std::to_string(round + 1) + ": " + std::to_string(kCallers) +
           " calls answered in " + std::to_string(seconds) + " s (connected in " +
           std::to_string(connect_seconds) + " s before), " + std::to_string(wrong) +
           " wrong");
  }
  const auto load_end = Clock::now();

  // The loop goes on after the load as well.
  std::this_thread::sleep_for(3500ms);
  const auto states = app_->events("core-state");
  std::vector<int> during(kRounds, 0);
  int after = 0;
  double longest_gap = 0;
  std::optional<Clock::time_point> previous;
  for (const auto& event : states) {
    for (int round = 0; round < kRounds; ++round) {
      if (event.at >= windows[round].first && event.at <= windows[round].second) ++during[round];
    }
    if (event.at > load_end) ++after;
    if (event.at >= windows.front().first) {
      if (previous) longest_gap = std::max(longest_gap, std::chrono::duration<double>(event.at - *previous).count());
      previous = event.at;
    }
    EXPECT_TRUE(event.payload.is_object() && event.payload.contains("phase")) << event.payload.dump();
  }
  std::string ticks;
  for (int round = 0; round < kRounds; ++round) ticks += " " + std::to_string(during[round]);
  report("concurrent commands: tray ticks while the calls were in flight, per round:" + ticks +
         "; in the 3.5 s after " + std::to_string(after) + "; longest gap between ticks " +
         std::to_string(longest_gap) + " s");
  // Every round lasts at least as long as the slow panel answers, long after
  // the quick Runtime calls are done: the loop gets its lock in each round.
  for (int round = 0; round < kRounds; ++round) EXPECT_GE(during[round], 1) << "round " << round + 1;
  EXPECT_GE(after, 2);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().payload["phase"], "connected");
  // Every connection of the load and whatever its calls opened is closed
  // again (latency probes' helpers end on their own a moment later).
  Figures now = figures_of(app_->pid());
  for (int i = 0; i < 100 && now.descriptors > before.descriptors; ++i) {
    std::this_thread::sleep_for(200ms);
    now = figures_of(app_->pid());
  }
  report("concurrent commands: app before the load: " + describe(before) + "; after: " + describe(now));
  // (Fewer is fine: one that was open before may have belonged to something
  // short-lived.)
  EXPECT_LE(now.descriptors, before.descriptors) << descriptor_kinds(app_->pid());

  const json tray = app_->tray();
  ASSERT_TRUE(tray.is_object());
  EXPECT_NE(tray["tooltip"].get<std::string>().find("local-socks"), std::string::npos) << tray.dump();

  // Still in order: the session stops and the application quits.
  const json stopped = app_->core("stop");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  EXPECT_EQ(stopped["ok"]["phase"], "disconnected");
  const auto status = app_->finish(30s);
  ASSERT_TRUE(status) << "the application did not quit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace orvalo::load
