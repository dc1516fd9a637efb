/*
 * Answers request paths from a sorted in-memory table of the embedded files. The table is built on
 * first use, with a MIME type attached to each entry, and searched by exact path.
 * resolve_web_asset strips the query, decodes and normalises the path, and then makes a series of
 * exact lookups that ends at the application page.
 */
#include "shell/web_assets/web_assets.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "shell/web_assets/embedded_table.h"

namespace orvalo::shell {
namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<MimeEntry, 22> kMimeTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".xml", "application/xml"},
}};

// Built once, on the first call; C++ makes that initialisation safe between threads. The vector is
// const afterwards, so pointers to its elements stay valid and can be handed out.
const std::vector<WebAsset>& assets() {
  static const std::vector<WebAsset> table = [] {
    std::size_t count = 0;
    const embedded::EmbeddedFile* files = embedded::files(count);
    std::vector<WebAsset> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      out.push_back({files[i].path, files[i].body, mime_type_for(files[i].path)});
    }
    // find_web_asset does a binary search, which needs exactly this order.
    std::sort(out.begin(), out.end(),
              [](const WebAsset& a, const WebAsset& b) { return a.path < b.path; });
    return out;
  }();
  return table;
}

// Decodes %XX escapes; a malformed escape or an encoded NUL or "/" makes the
// path unusable rather than guessed at.
bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Two digits must follow the "%": "%4" has size 2, and 0 + 2 >= 2 rejects it before in[i + 2]
    // is read.
    if (i + 2 >= in.size()) return false;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(in[i + 1]);
    const int lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    const char c = static_cast<char>(hi * 16 + lo);
    // A decoded "/" would add a segment boundary that the request did not show, so "a%2Fb" is
    // refused.
    if (c == '\0' || c == '/') return false;
    out.push_back(c);
    i += 2;
  }
  return true;
}

// Looks only at the last segment, so a dot in a directory name, as in "v1.2/page", does not count.
bool has_file_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.find('.') != std::string_view::npos;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // For a dot in a directory, as in "a.b/README", this yields ".b/readme" after lowering, which
  // matches no entry and gets the default type.
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& entry : kMimeTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

const WebAsset* find_web_asset(std::string_view path) {
  const auto& table = assets();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const WebAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

const WebAsset* resolve_web_asset(std::string_view request_path) {
  // Cut before decoding, so an encoded "%3F" or "%23" stays part of the path.
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  std::string decoded;
  if (!percent_decode(request_path, decoded)) return nullptr;

  // Normalise to segments; ".." and "." never climb out of the web root.
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound is inclusive so that an empty path still makes one pass; the last segment sets
  // `start` to size + 1, which ends the loop.
  while (start <= decoded.size()) {
    auto end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string segment = decoded.substr(start, end - start);
    // Checked after decoding, so "%2e%2e" is refused as well. Any ".." fails the request, even one
    // that would stay inside the root.
    if (segment == "..") return nullptr;
    if (!segment.empty() && segment != ".") segments.push_back(std::move(segment));
    start = end + 1;
  }
  std::string path;
  for (const auto& segment : segments) {
    if (!path.empty()) path += '/';
    path += segment;
  }

  if (path.empty()) return find_web_asset("index.html");
  if (const WebAsset* exact = find_web_asset(path)) return exact;
  // A missing script or image must not be answered with HTML. A missing ".html" name goes on to
  // the route search.
  if (has_file_extension(path) && !path.ends_with(".html")) return nullptr;

  // The route's own page, then the nearest parent route's page.
  std::string route = path;
  // For "dashboard/nodes" this tries dashboard/nodes.html, dashboard/nodes/index.html,
  // dashboard.html and dashboard/index.html. Each round drops the last segment, so the loop ends
  // with an empty route.
  while (!route.empty()) {
    if (const WebAsset* page = find_web_asset(route + ".html")) return page;
    if (const WebAsset* page = find_web_asset(route + "/index.html")) return page;
    const auto slash = route.rfind('/');
    route = slash == std::string::npos ? std::string() : route.substr(0, slash);
  }
  return find_web_asset("index.html");
}

bool web_assets_are_fallback() { return embedded::is_fallback(); }

}  // namespace orvalo::shell
