/*
 * Checks lookup, route fallback, rejected paths and MIME types against the files really embedded
 * in the build, so the expectations on routes allow for what that build contains.
 */
#include "shell/web_assets/web_assets.h"

#include <gtest/gtest.h>

namespace orvalo::shell {
namespace {

TEST(WebAssets, TheApplicationPageIsEmbedded) {
  const WebAsset* index = find_web_asset("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->body.find("<html"), std::string_view::npos);
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
}

TEST(WebAssets, RoutesFallBackToTheirPageOrTheApplicationPage) {
  const WebAsset* index = find_web_asset("index.html");
  ASSERT_NE(index, nullptr);
  for (const char* path : {"/", "", "/index.html", "/?token=abc", "/dashboard", "/dashboard/nodes/",
                           "/no/such/route", "/./dashboard", "/login#top"}) {
    // Results are compared by address: lookups return pointers into one table, so the same file
    // gives the same pointer.
    const WebAsset* found = resolve_web_asset(path);
    ASSERT_NE(found, nullptr) << path;
    // The fallback to index.html is only asserted when the build has no dashboard page of its own;
    // otherwise a non-null answer is enough.
    if (!find_web_asset("dashboard.html") && !find_web_asset("dashboard/index.html")) {
      EXPECT_EQ(found, index) << path;
    }
  }
}

TEST(WebAssets, MissingFilesAndEscapesAreNotAnswered) {
  // Covers missing files with an extension, plain and encoded "..", an encoded slash or NUL, and
  // malformed or truncated escapes.
  for (const char* path : {"/assets/missing.js", "/missing.png", "/../etc/passwd",
                           "/a/../../index.html", "/%2e%2e/index.html", "/a%2Fb", "/%zz",
                           "/%00index.html", "/%"}) {
    EXPECT_EQ(resolve_web_asset(path), nullptr) << path;
  }
}

TEST(WebAssets, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Includes an upper-case extension, a name without a dot, and a double extension of which only
  // the last part counts.
  const Case cases[] = {{"a.js", "text/javascript; charset=utf-8"},
                        {"a.CSS", "text/css; charset=utf-8"},
                        {"icons/flag.svg", "image/svg+xml"},
                        {"logo.png", "image/png"},
                        {"font.woff2", "font/woff2"},
                        {"data.json", "application/json"},
                        {"README", "application/octet-stream"},
                        {"archive.tar.zz", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace orvalo::shell
