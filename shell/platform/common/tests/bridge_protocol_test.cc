/*
 * Pins down the bridge's message format through its pure functions: what a request must contain,
 * how answers are shaped, how payload text is escaped, and what the page script carries. Each test
 * builds its input in place and needs no display or server.
 */
#include "shell/platform/common/bridge_protocol.h"

#include <gtest/gtest.h>

namespace orvalo::shell {
namespace {

using json = nlohmann::ordered_json;

TEST(BridgeProtocol, ParsesRequests) {
  auto request = parse_invoke_request(R"({"id":7,"command":"core_action","args":{"op":"status"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, 7);
  EXPECT_EQ(request->command, "core_action");
  EXPECT_EQ(request->args["op"], "status");

  // Covers a string id as well as absent arguments, which must arrive as null.
  auto without_args = parse_invoke_request(R"({"id":"a","command":"login_startup"})");
  ASSERT_TRUE(without_args);
  EXPECT_TRUE(without_args->args.is_null());
}

TEST(BridgeProtocol, RefusesMalformedRequests) {
  // Covers text that is not JSON, including a full object followed by more text, then JSON that is
  // not an object, then a command that is missing, a number or null.
  for (const char* text : {"", "{", "[]", "null", "\"core_action\"", R"({"id":1})",
                           R"({"id":1,"command":5})", R"({"command":null})", "{\"command\":\"x\"} trailing"}) {
    auto request = parse_invoke_request(text);
    ASSERT_FALSE(request) << text;
    EXPECT_EQ(request.error(), "Malformed command request");
  }
}

TEST(BridgeProtocol, AnswersCarryIdStatusAndResult) {
  // A null result must still appear as a key in the answer.
  EXPECT_EQ(invoke_answer(3, CommandResult(json(nullptr))),
            json::parse(R"({"id":3,"status":"ok","result":null})"));
  EXPECT_EQ(invoke_answer(4, CommandResult(std::unexpected(std::string("Unsupported core action")))),
            json::parse(R"({"id":4,"status":"error","result":"Unsupported core action"})"));
}

TEST(BridgeProtocol, ScriptSafeJsonCannotCloseTheScript) {
  json payload = {{"name", "</script><script>alert(1)</script>"}, {"sep", "a\u2028b\u2029c"},
                  {"amp", "a&b"}};
  const std::string text = script_safe_json(payload);
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('>'), std::string::npos);
  EXPECT_EQ(text.find("\u2028"), std::string::npos);
  // Escaping may change only the spelling: parsing the text again must give back the same payload.
  EXPECT_EQ(json::parse(text), payload);

  // Invalid UTF-8 from a node name must not throw out of the bridge.
  EXPECT_NO_THROW(script_safe_json(json("\xff\xfe")));
}

TEST(BridgeProtocol, PageScriptCarriesItsConfiguration) {
  const std::string webkit = bridge_page_script(BridgeTransport::kWebKit, "tok123");
  // The match has no space after the colon, so the configuration must be written as compact JSON.
  EXPECT_NE(webkit.find("\"transport\":\"webkit\""), std::string::npos);
  EXPECT_NE(webkit.find("tok123"), std::string::npos);
  EXPECT_NE(webkit.find("__ORVALO__"), std::string::npos);
  const std::string http = bridge_page_script(BridgeTransport::kHttp, "");
  EXPECT_NE(http.find("\"transport\":\"http\""), std::string::npos);
}

}  // namespace
}  // namespace orvalo::shell
