// The tray icon's picture: the application glyph, and while connected two
// small lines of live traffic beside it (upload above download, each an
// arrow, a right-aligned number and a unit).
//
// Drawn with cairo and Pango into PNG images in memory, black on transparent
// so desktop trays that recolour symbolic icons can do so. The layout is in
// points with the origin at the bottom left, as the tray's design gives it;
// `scale` multiplies every length for high-density panels. Pure functions
// over fresh surfaces: any thread (the platforms call them on their main
// thread only because they hand the result to the tray there).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvalo::shell {

inline constexpr int kConnectedImageWidth = 90;
inline constexpr int kConnectedImageHeight = 22;
inline constexpr int kConnectedItemLength = 94;
// x where the rate numbers end (right-aligned) and where units start.
inline constexpr double kRateNumberRight = 58;
inline constexpr double kRateUnitLeft = 62;
inline constexpr double kRateArrowLeft = 25;
inline constexpr double kUploadLineY = 11;
inline constexpr double kDownloadLineY = 1;

// The embedded glyph: 115 × 116 user units, two black paths.
std::string_view glyph_svg();

// A formatted rate split at its first space: "12.3 KB/s" → {"12.3", "KB/s"};
// a text without a space gives {"0", "B/s"}.
struct RateParts {
  std::string number;
  std::string unit;
};
RateParts split_rate(std::string_view formatted);

// Where one rate line's pieces go, in layout points (origin bottom left; y is
// the bottom of the line's text box).
struct RateLineLayout {
  std::string arrow;
  RateParts parts;
  double arrow_x = 0;
  double number_x = 0;  // kRateNumberRight minus the number's width
  double number_width = 0;
  double unit_x = 0;
  double y = 0;
};
struct ConnectedLayout {
  RateLineLayout upload;
  RateLineLayout download;
};
ConnectedLayout connected_layout(std::uint64_t upload, std::uint64_t download);

// The connected picture (glyph plus both rate lines), 90 × 22 points.
std::expected<std::string, std::string> render_connected_png(std::uint64_t upload,
                                                             std::uint64_t download,
                                                             double scale = 1.0);

// The same picture as an SVG document of 90 × 22 units, black on
// transparent, for trays that recolour symbolic icons to the panel's colour.
std::expected<std::string, std::string> render_connected_svg(std::uint64_t upload,
                                                             std::uint64_t download);

// The glyph alone, `size` × `size` pixels.
std::expected<std::string, std::string> render_glyph_png(int size);

// The title shown beside the glyph while not connected: an EN SPACE and the
// status text.
std::string disconnected_title(std::string_view status_text);

}  // namespace orvalo::shell
