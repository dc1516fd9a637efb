// The browser platform over real loopback HTTP: admission rules, the page
// with its bridge, commands, the event stream and the tray model.
#include "shell/platform/browser/browser_platform.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/platform/browser/request_guard.h"

namespace orvalo::shell {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct Response {
  long status = 0;
  std::string body;
  std::string headers;
};

class Client {
 public:
  explicit Client(std::uint16_t port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  Response request(const std::string& path, const std::vector<std::string>& extra_headers = {},
                   const std::string* post_body = nullptr, long timeout_ms = 5000) {
    Response response;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (base_ + path).c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_slist* list = nullptr;
    for (const auto& h : extra_headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (post_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return response;
  }

 private:
  static size_t append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  std::string base_;
};

class BrowserPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BrowserOptions options;
    options.handle_signals = false;
    auto created = BrowserPlatform::create(options);
    ASSERT_TRUE(created) << created.error();
    platform_ = std::move(*created);
    cookie_ = "Cookie: " + token_cookie_name(platform_->port()) + "=" + platform_->token();
    host_ = "Host: 127.0.0.1:" + std::to_string(platform_->port());
  }
  void TearDown() override {
    if (loop_.joinable()) {
      platform_->exit(0);
      loop_.join();
    }
  }

  void start(PlatformHooks hooks) {
    loop_ = std::thread([this, hooks = std::move(hooks)]() mutable {
      exit_code_ = platform_->run(std::move(hooks));
    });
  }

  Response invoke(const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back(cookie_);
    headers.push_back("Content-Type: application/json");
    return Client(platform_->port()).request("/__orvalo/invoke", headers, &body);
  }

  std::unique_ptr<BrowserPlatform> platform_;
  std::thread loop_;
  int exit_code_ = -1;
  std::string cookie_;
  std::string host_;
};

PlatformHooks echo_hooks() {
  PlatformHooks hooks;
  hooks.on_command = [](std::string name, json args, Reply reply) {
    if (name == "echo") return reply(args);
    if (name == "later") {
      // Answers from another thread, as the command pools do.
      std::thread([reply, args] {
        std::this_thread::sleep_for(50ms);
        reply(args);
      }).detach();
      return;
    }
    if (name == "dropped") return;  // never calls reply
    reply(std::unexpected(std::string("Unknown command")));
  };
  return hooks;
}

TEST_F(BrowserPlatformTest, StartAddressSetsTheCookieAndPagesCarryTheBridge) {
  start(echo_hooks());
  Client client(platform_->port());
  const std::string url = platform_->start_url();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(platform_->port()) + "/?token="));

  Response start = client.request(url.substr(url.find("/?")));
  EXPECT_EQ(start.status, 303);
  EXPECT_NE(start.headers.find("Set-Cookie: " + token_cookie_name(platform_->port()) + "=" +
                               platform_->token() +
                               "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos);
  EXPECT_NE(start.headers.find("Location: /\r\n"), std::string::npos);

  // The redirect never leaves our origin.
  Response sneaky = client.request("//evil.example/" + url.substr(url.find("?")));
  EXPECT_EQ(sneaky.status, 303);
  EXPECT_NE(sneaky.headers.find("Location: /\r\n"), std::string::npos) << sneaky.headers;

  Response page = client.request("/", {cookie_});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("<script src=\"/__orvalo/bridge.js\"></script>"), std::string::npos);
  // The bridge comes before any script of the page itself.
  EXPECT_LT(page.body.find("/__orvalo/bridge.js"), page.body.find("<script>"));

  Response script = client.request("/__orvalo/bridge.js", {cookie_});
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.body.find("__ORVALO__"), std::string::npos);

  Response route = client.request("/dashboard/nodes", {cookie_});
  EXPECT_EQ(route.status, 200);
  EXPECT_EQ(client.request("/assets/missing.js", {cookie_}).status, 404);
}

TEST_F(BrowserPlatformTest, RefusesRequestsWithoutTokenOrFromForeignPages) {
  start(echo_hooks());
  Client client(platform_->port());
  const std::string port = std::to_string(platform_->port());
  const std::string body = R"({"id":1,"command":"echo","args":{}})";
  struct Case {
    const char* what;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"no token", {"Content-Type: application/json"}},
      {"wrong token",
       {"Cookie: " + token_cookie_name(platform_->port()) + "=0000", "Content-Type: application/json"}},
      {"token of another port",
       {"Cookie: orvalo_token_1=" + platform_->token(), "Content-Type: application/json"}},
      {"foreign origin",
       {cookie_, "Origin: http://evil.example", "Content-Type: application/json"}},
      {"other loopback port",
       {cookie_, "Origin: http://127.0.0.1:1", "Content-Type: application/json"}},
      {"https origin",
       {cookie_, "Origin: https://127.0.0.1:" + port, "Content-Type: application/json"}},
      {"rebinding host", {cookie_, "Host: evil.example:" + port, "Content-Type: application/json"}},
      {"host without port", {cookie_, "Host: 127.0.0.1", "Content-Type: application/json"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.request("/__orvalo/invoke", c.headers, &body).status, 403) << c.what;
  }
  EXPECT_EQ(client.request("/").status, 403);
  EXPECT_EQ(client.request("/__orvalo/tray").status, 403);
  EXPECT_EQ(client.request("/__orvalo/events", {}, nullptr, 2000).status, 403);
  EXPECT_EQ(client.request("/?token=wrong").status, 403);

  // Our own origin, under either loopback name, is admitted.
  EXPECT_EQ(invoke(body, {"Origin: http://127.0.0.1:" + port}).status, 200);
  EXPECT_EQ(invoke(body, {"Origin: http://localhost:" + port, "Host: localhost:" + port}).status,
            200);
  // A form post (no JSON content type) could come cross-site: refused.
  EXPECT_EQ(client.request("/__orvalo/invoke", {cookie_, "Content-Type: text/plain"}, &body).status,
            415);
}

TEST_F(BrowserPlatformTest, CommandsAnswerIdStatusAndResult) {
  start(echo_hooks());
  Response ok = invoke(R"({"id":5,"command":"echo","args":{"op":"status"}})");
  EXPECT_EQ(json::parse(ok.body), json::parse(R"({"id":5,"status":"ok","result":{"op":"status"}})"));

  Response later = invoke(R"({"id":"x","command":"later","args":[1,2]})");
  EXPECT_EQ(json::parse(later.body), json::parse(R"({"id":"x","status":"ok","result":[1,2]})"));

  Response unknown = invoke(R"({"id":6,"command":"nope"})");
  EXPECT_EQ(json::parse(unknown.body),
            json::parse(R"({"id":6,"status":"error","result":"Unknown command"})"));

  Response malformed = invoke("{not json");
  EXPECT_EQ(json::parse(malformed.body)["result"], "Malformed command request");

  Response dropped = invoke(R"({"id":7,"command":"dropped"})");
  EXPECT_EQ(json::parse(dropped.body)["status"], "error");
}

TEST_F(BrowserPlatformTest, EventsReachEveryStream) {
  start(echo_hooks());
  std::promise<std::string> first_event;
  std::thread reader([this, &first_event] {
    std::string received;
    bool delivered = false;
    struct Sink {
      std::string* received;
      std::promise<std::string>* promise;
      bool* delivered;
    } sink{&received, &first_event, &delivered};
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(platform_->port()) + "/__orvalo/events";
    curl_slist* list = curl_slist_append(nullptr, cookie_.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char* data, size_t size, size_t count, void* out) -> size_t {
                       auto* s = static_cast<Sink*>(out);
                       s->received->append(data, size * count);
                       auto at = s->received->find("data: ");
                       auto end = s->received->find("\n\n", at == std::string::npos ? 0 : at);
                       if (at != std::string::npos && end != std::string::npos) {
                         s->promise->set_value(s->received->substr(at + 6, end - at - 6));
                         *s->delivered = true;
                         return 0;  // stop reading
                       }
                       return size * count;
                     });
    curl_easy_perform(curl);
    if (!delivered) first_event.set_value("");
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
  });
  auto future = first_event.get_future();
  // Emit until the stream is connected and has seen one event.
  for (int i = 0; i < 50 && future.wait_for(100ms) != std::future_status::ready; ++i) {
    platform_->emit("core-state", json{{"phase", "idle"}, {"name", "</script>"}});
  }
  const std::string event = future.get();
  reader.join();
  ASSERT_FALSE(event.empty());
  EXPECT_EQ(json::parse(event),
            json::parse(R"({"event":"core-state","payload":{"phase":"idle","name":"</script>"}})"));
}

TEST_F(BrowserPlatformTest, TrayModelIsReadableAndItsMenuChoosable) {
  std::promise<std::string> chosen;
  auto tray = platform_->create_tray({{"info", "Disconnected", false, false},
                                      {"", "", true, true},
                                      {"quit", "Disconnect and quit", true, false}},
                                     "Orvalo", [&chosen](std::string id) { chosen.set_value(id); });
  ASSERT_TRUE(tray);
  (*tray)->set_item_text("info", "Connecting…");
  (*tray)->set_tooltip("Orvalo · Connecting…");
  (*tray)->update_icon({10, 20, false, "Connecting…"});
  platform_->hide_window();
  start(echo_hooks());

  Client client(platform_->port());
  Response model = client.request("/__orvalo/tray", {cookie_});
  ASSERT_EQ(model.status, 200);
  json tray_json = json::parse(model.body);
  EXPECT_EQ(tray_json["items"][0], json::parse(R"({"id":"info","text":"Connecting…","enabled":false})"));
  EXPECT_EQ(tray_json["items"][1], json::parse(R"({"separator":true})"));
  EXPECT_EQ(tray_json["tooltip"], "Orvalo · Connecting…");
  EXPECT_EQ(tray_json["icon"]["status_text"], "Connecting…");
  EXPECT_EQ(tray_json["window_visible"], false);

  const std::string disabled = R"({"id":"info"})";
  EXPECT_EQ(client.request("/__orvalo/tray/menu", {cookie_}, &disabled).status, 404);
  const std::string quit = R"({"id":"quit"})";
  EXPECT_EQ(client.request("/__orvalo/tray/menu", {cookie_}, &quit).status, 200);
  EXPECT_EQ(chosen.get_future().get(), "quit");
}

TEST_F(BrowserPlatformTest, ExitEndsRunWithItsCode) {
  start(echo_hooks());
  platform_->exit(3);
  loop_.join();
  EXPECT_EQ(exit_code_, 3);
}

TEST(RequestGuard, AdmissionTable) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    RequestFacts facts;
    Admission expected;
  };
  auto facts = [](bool loopback, std::optional<std::string> host, std::optional<std::string> origin,
                  std::optional<std::string> cookie, std::optional<std::string> query) {
    RequestFacts f;
    f.peer_is_loopback = loopback;
    f.host = std::move(host);
    f.origin = std::move(origin);
    f.cookie = std::move(cookie);
    f.query_token = std::move(query);
    return f;
  };
  const std::string good_cookie = "a=b; orvalo_token_8080=" + token;
  const Case cases[] = {
      {"cookie", facts(true, "127.0.0.1:8080", {}, good_cookie, {}), Admission::kAdmitted},
      {"LOCALHOST", facts(true, "LOCALHOST:8080", "http://localhost:8080", good_cookie, {}),
       Admission::kAdmitted},
      {"query token", facts(true, "127.0.0.1:8080", {}, {}, token), Admission::kAdmittedSetCookie},
      {"remote peer", facts(false, "127.0.0.1:8080", {}, good_cookie, {}), Admission::kRefused},
      {"no host", facts(true, {}, {}, good_cookie, {}), Admission::kRefused},
      {"other port", facts(true, "127.0.0.1:8081", {}, good_cookie, {}), Admission::kRefused},
      {"null origin", facts(true, "127.0.0.1:8080", "null", good_cookie, {}), Admission::kRefused},
      {"prefix token", facts(true, "127.0.0.1:8080", {}, "orvalo_token_8080=" + token.substr(1), {}),
       Admission::kRefused},
      {"token in other cookie", facts(true, "127.0.0.1:8080", {}, "x_orvalo_token_8080=" + token, {}),
       Admission::kRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(admit_request(c.facts, 8080, token), c.expected) << c.what;
  EXPECT_EQ(admit_request(facts(true, "127.0.0.1:8080", {}, "orvalo_token_8080=", {}), 8080, ""),
            Admission::kRefused);
}

}  // namespace
}  // namespace orvalo::shell
