// The web interface's pages, scripts and images, embedded in the executable.
//
// Nothing is read from disk at run time. `resolve` maps a request path to a
// file the way the pages expect from a static host: exact files first, then
// the route's own page ("/login" → "login.html" or "login/index.html"), then
// the nearest parent route's page, and finally the application page
// "index.html"; a missing file with an extension (a script, an image) is not
// found rather than answered with a page. Read-only data: any thread.
#pragma once

#include <string_view>

namespace orvalo::shell {

struct WebAsset {
  std::string_view path;  // e.g. "index.html", "assets/index-3f2a.js"
  std::string_view body;
  std::string_view mime_type;
};

// The file stored under exactly `path` (no leading "/"), or null.
const WebAsset* find_web_asset(std::string_view path);

// The file that answers a request for `request_path` ("/", "/login?x=1",
// "/assets/app.js"), or null when nothing should answer.
const WebAsset* resolve_web_asset(std::string_view request_path);

// The MIME type for a file name, by extension; "application/octet-stream"
// for unknown ones.
std::string_view mime_type_for(std::string_view path);

// True when the web build was missing at build time and the stand-in page is
// served instead.
bool web_assets_are_fallback();

}  // namespace orvalo::shell
