/*
 * Checks the tray's drawn display from rate text to finished image. The first tests pin how a rate
 * is split and where the two lines are placed; the later ones render PNG or SVG output. PNGs are
 * read back through cairo so that inked pixels can be counted in chosen regions. Those counts are
 * compared with loose minimums, so small differences in glyph shapes do not fail the tests.
 */
#include "shell/tray_display/tray_display.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

namespace orvalo::shell {
namespace {

// Feeds a PNG held in memory to cairo's stream reader. The view does not own the bytes, so the
// string behind it must outlive the decoding.
struct PngReader {
  std::string_view data;
  static cairo_status_t read(void* closure, unsigned char* out, unsigned int length) {
    auto* self = static_cast<PngReader*>(closure);
    // Cairo expects exactly `length` bytes per call, so a shorter remainder is a read error and
    // not a partial success.
    if (self->data.size() < length) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(self->data.data(), length, out);
    self->data.remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
  }
};

// Counts pixels with any ink in the column range [x0, x1) of a PNG.
struct Image {
  int width = 0;
  int height = 0;
  int inked(int x0, int x1, int y0, int y1) const {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        // The stride counts bytes and may exceed four per pixel times the width. In cairo's ARGB32
        // format alpha is the top byte of the native 32-bit word, so the shift tests opacity
        // whatever the colour. The ranges are not checked; the caller must keep them inside the
        // decoded size.
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels.data() + y * stride);
        if ((row[x] >> 24) != 0) ++count;
      }
    }
    return count;
  }
  std::string pixels;
  int stride = 0;
};

// A PNG that cannot be decoded gives an image of size 0 by 0, which the size checks in the tests
// then report.
Image decode(const std::string& png) {
  PngReader reader{png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&PngReader::read, &reader);
  Image image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    image.stride = cairo_image_surface_get_stride(surface);
    // Copied because the pixel data belongs to the surface, which is destroyed below.
    image.pixels.assign(reinterpret_cast<const char*>(cairo_image_surface_get_data(surface)),
                        static_cast<std::size_t>(image.stride * image.height));
  }
  cairo_surface_destroy(surface);
  return image;
}

TEST(SplitRate, NumberAndUnit) {
  struct Case {
    const char* text;
    const char* number;
    const char* unit;
  };
  // Text that does not split into a number and a unit, empty text included, is shown as a zero
  // rate.
  const Case cases[] = {{"12.3 KB/s", "12.3", "KB/s"},
                        {"0 B/s", "0", "B/s"},
                        {"118 MB/s", "118", "MB/s"},
                        {"garbage", "0", "B/s"},
                        {"", "0", "B/s"}};
  for (const auto& c : cases) {
    RateParts parts = split_rate(c.text);
    EXPECT_EQ(parts.number, c.number) << c.text;
    EXPECT_EQ(parts.unit, c.unit) << c.text;
  }
}

TEST(ConnectedLayout, LinesReadAsTheRatesWithAlignedNumbers) {
  ConnectedLayout layout = connected_layout(1536, 0);
  EXPECT_EQ(layout.upload.arrow, "↑");
  EXPECT_EQ(layout.upload.parts.number, "1.5");
  EXPECT_EQ(layout.upload.parts.unit, "KB/s");
  EXPECT_EQ(layout.download.arrow, "↓");
  EXPECT_EQ(layout.download.parts.number, "0");
  EXPECT_EQ(layout.download.parts.unit, "B/s");
  // Both numbers end at x = 58 whatever their width, so "1.5" starts further left than "0", and
  // the unit follows after a gap of 4.
  EXPECT_DOUBLE_EQ(layout.upload.number_x + layout.upload.number_width, 58);
  EXPECT_DOUBLE_EQ(layout.download.number_x + layout.download.number_width, 58);
  EXPECT_GT(layout.upload.number_width, layout.download.number_width);
  EXPECT_EQ(layout.upload.y, 11);
  EXPECT_EQ(layout.download.y, 1);
  EXPECT_EQ(layout.upload.unit_x, 62);

  ConnectedLayout big = connected_layout(0, 123456789);
  EXPECT_EQ(big.download.parts.number, "118");
  EXPECT_EQ(big.download.parts.unit, "MB/s");
}

TEST(RenderConnected, DrawsGlyphAndBothLinesInTheirPlaces) {
  auto png = render_connected_png(1536, 123456789);
  ASSERT_TRUE(png) << png.error();
  Image image = decode(*png);
  ASSERT_EQ(image.width, 90);
  ASSERT_EQ(image.height, 22);
  // The glyph is looked for in columns 1 to 16 and the text from column 20 on, with the 22 rows
  // split at 11 between the two lines.
  EXPECT_GT(image.inked(1, 17, 3, 19), 20);   // glyph
  EXPECT_GT(image.inked(20, 90, 0, 11), 10);  // upper line
  EXPECT_GT(image.inked(20, 90, 11, 22), 10);  // lower line
  EXPECT_EQ(image.inked(0, 1, 0, 22), 0);     // left margin

  // The scale multiplies the pixel size: 90 * 2.0 = 180 columns.
  auto doubled = render_connected_png(0, 0, 2.0);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(decode(*doubled).width, 180);
}

TEST(RenderGlyph, SquareAndInked) {
  auto png = render_glyph_png(22);
  ASSERT_TRUE(png) << png.error();
  Image image = decode(*png);
  EXPECT_EQ(image.width, 22);
  EXPECT_GT(image.inked(0, 22, 0, 22), 50);
  // A size of zero must come back as an error, not as an empty image.
  EXPECT_FALSE(render_glyph_png(0));
}

TEST(DisconnectedTitle, EnSpaceThenStatus) {
  // The bytes are U+2002 in UTF-8. The literal is split because a hex escape takes in every hex
  // digit that follows, and the "D" of "Disconnected" is one.
  EXPECT_EQ(disconnected_title("Disconnected"), "\xE2\x80\x82" "Disconnected");
}

}  // namespace
}  // namespace orvalo::shell

namespace orvalo::shell {
namespace {

TEST(RenderConnectedSvg, AnSvgOfTheLayoutSize) {
  auto svg = render_connected_svg(1536, 0);
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_NE(svg->find("<svg"), std::string::npos);
  // The closing quote is left out of the search so that a unit or a decimal part after the number
  // still matches.
  EXPECT_NE(svg->find("width=\"90"), std::string::npos) << svg->substr(0, 300);
  EXPECT_NE(svg->find("height=\"22"), std::string::npos);
  // The text is drawn as glyph outlines, so the tray needs no fonts.
  EXPECT_NE(svg->find("<path"), std::string::npos);
}

}  // namespace
}  // namespace orvalo::shell
