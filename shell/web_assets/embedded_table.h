// The table of embedded files that the build generates (embedded_assets.cc).
// Private to web_assets; read through web_assets.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvalo::shell::embedded {

struct EmbeddedFile {
  std::string_view path;  // relative to the web build's root, "/"-separated
  std::string_view body;
};

// The files in path order; `count` receives their number.
const EmbeddedFile* files(std::size_t& count);
// True when the web build was missing and the stand-in page was embedded.
bool is_fallback();

}  // namespace orvalo::shell::embedded
