/*
 * Renders the tray pictures in memory: the glyph with two traffic lines as PNG or SVG, or the
 * glyph alone as PNG. Both connected formats go through draw_connected, which takes its positions
 * from connected_layout and paints in layout points, so the callers only choose the surface, the
 * scale and the encoding. Measuring and drawing share rate_layout, so right alignment is worked
 * out with the same font and features that are painted. Encoded output arrives in append_bytes
 * piece by piece, and failures are returned as a message in the unexpected value.
 */
#include "shell/tray_display/tray_display.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <memory>

#include "shell/tray_copy/tray_copy.h"

namespace orvalo::shell {
namespace {

// An upright ring broken at the top right, and the arrowhead that leaves
// through the gap: a connection going out.
constexpr std::string_view kGlyphSvg =
    R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="115" height="116" viewBox="0 0 115 116">)SVG"
    R"SVG(<path fill="#000" d="M57.5 8C29.9 8 7.5 30.4 7.5 58s22.4 50 50 50 50-22.4 50-50c0-6.3-1.2-12.3-3.3-17.8l-14.6 )SVG"
    R"SVG(6.2c1.2 3.6 1.9 7.6 1.9 11.6 0 18.8-15.2 34-34 34s-34-15.2-34-34 15.2-34 34-34c5.3 0 10.3 1.2 14.8 3.4l6.9-14.3)SVG"
    R"SVG(C72.7 9.8 65.3 8 57.5 8z"/>)SVG"
    R"SVG(<path fill="#000" d="M77 4h34v34l-12.2-12.2-24.6 24.6-9.6-9.6 24.6-24.6z"/>)SVG"
    R"SVG(</svg>)SVG";

// The rate lines' font: digits of equal width so the numbers do not wobble
// as they change, 9 points.
constexpr const char* kRateFont = "Sans 9";

// These deleters let unique_ptr release the C handles on every return path; unique_ptr does not
// call them for a null handle.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct ObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// Returns a new layout that the caller owns and must release with g_object_unref. Measuring and
// drawing both build their text here, so a change of font or features moves both together.
PangoLayout* rate_layout(cairo_t* cr, std::string_view text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Points are layout units here: one point per unit at scale 1.
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72.0);
  // Pango requires this call after a layout's context is altered; otherwise the layout could go on
  // using the former resolution.
  pango_layout_context_changed(layout);
  PangoFontDescription* font = pango_font_description_from_string(kRateFont);
  pango_layout_set_font_description(layout, font);
  // The layout keeps its own copy of the description, so this one can be freed at once.
  pango_font_description_free(font);
  PangoAttrList* attributes = pango_attr_list_new();
  // tnum asks the font for tabular figures; without it, equal digit widths would depend on the
  // font's defaults.
  pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum"));
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  // The length is passed because a string_view need not end in NUL.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

// Measures on a scratch surface, so layout and drawing agree.
double text_width(std::string_view text) {
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  PangoLayout* layout = rate_layout(cr.get(), text);
  PangoRectangle logical{};
  // The logical rectangle follows the text's advance rather than its ink, and comes in Pango
  // units: with PANGO_SCALE at 1024, a width of 20480 is 20 points.
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

RateLineLayout line_layout(const char* arrow, std::uint64_t bytes, double y) {
  RateLineLayout line;
  line.arrow = arrow;
  line.parts = split_rate(rate(bytes));
  line.number_width = text_width(line.parts.number);
  line.arrow_x = kRateArrowLeft;
  // The number grows leftwards from a fixed right edge: a width of 20 starts it at 58 - 20 = 38,
  // and the unit still starts at 62 whatever the number.
  line.number_x = kRateNumberRight - line.number_width;
  line.unit_x = kRateUnitLeft;
  line.y = y;
  return line;
}

// Cairo may call this several times for one image; appending keeps the pieces in order. `closure`
// must be a std::string that lives until the last write.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::expected<std::string, std::string> to_png(cairo_surface_t* surface) {
  std::string png;
  if (cairo_surface_write_to_png_stream(surface, append_bytes, &png) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string("cannot encode the tray image"));
  }
  return png;
}

// Draws the glyph into the rectangle; false when it cannot be loaded, in
// which case the caller draws without it.
bool draw_glyph(cairo_t* cr, double x, double y, double width, double height) {
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, ObjectDeleter> handle(rsvg_handle_new_from_data(
      reinterpret_cast<const guint8*>(kGlyphSvg.data()), kGlyphSvg.size(), &error));
  if (!handle) {
    if (error) g_error_free(error);
    return false;
  }
  RsvgRectangle viewport{x, y, width, height};
  const bool drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
  // Rendering can set an error as well as loading; it is freed here and only the boolean goes back
  // to the caller.
  if (error) g_error_free(error);
  return drawn;
}

void draw_text(cairo_t* cr, std::string_view text, double x, double bottom_y, double height) {
  PangoLayout* layout = rate_layout(cr, text);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  // The text's height is needed because cairo places a layout by its top left corner. With a
  // height of 22, a text 10 high whose bottom is at 11 gets its top at 22 - 11 - 10 = 1.
  const double text_height = static_cast<double>(logical.height) / PANGO_SCALE;
  // Layout y counts from the bottom; cairo's from the top.
  cairo_move_to(cr, x, height - bottom_y - text_height);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// Draws the connected picture in layout points onto `cr`.
void draw_connected(cairo_t* cr, std::uint64_t upload, std::uint64_t download) {
  const double h = kConnectedImageHeight;
  // Glyph rectangle x 1, y 3, 16 × 16 from the bottom left.
  draw_glyph(cr, 1, h - 3 - 16, 16, 16);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  const ConnectedLayout layout = connected_layout(upload, download);
  for (const RateLineLayout* line : {&layout.upload, &layout.download}) {
    draw_text(cr, line->arrow, line->arrow_x, line->y, h);
    draw_text(cr, line->parts.number, line->number_x, line->y, h);
    draw_text(cr, line->parts.unit, line->unit_x, line->y, h);
  }
}

}  // namespace

std::string_view glyph_svg() { return kGlyphSvg; }

// The parts are copied into strings, so they stay valid after the text behind `formatted` is gone.
// Later spaces remain in the unit.
RateParts split_rate(std::string_view formatted) {
  const auto space = formatted.find(' ');
  if (space == std::string_view::npos) return {"0", "B/s"};
  return {std::string(formatted.substr(0, space)), std::string(formatted.substr(space + 1))};
}

ConnectedLayout connected_layout(std::uint64_t upload, std::uint64_t download) {
  return {line_layout("↑", upload, kUploadLineY), line_layout("↓", download, kDownloadLineY)};
}

std::expected<std::string, std::string> render_connected_png(std::uint64_t upload,
                                                             std::uint64_t download,
                                                             double scale) {
  // Written as a negated range so that NaN, which fails both comparisons, also falls back to 1,
  // like zero, negative values and anything above 8.
  if (!(scale > 0 && scale <= 8)) scale = 1;
  // Adding 0.5 before truncation rounds to the nearest pixel: a scale of 1.25 gives 112.5 and
  // 27.5, hence 113 × 28.
  const int width = static_cast<int>(kConnectedImageWidth * scale + 0.5);
  const int height = static_cast<int>(kConnectedImageHeight * scale + 0.5);
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  // From here on drawing stays in layout points; the transform turns them into pixels.
  cairo_scale(cr.get(), scale, scale);
  draw_connected(cr.get(), upload, download);
  cairo_surface_flush(surface.get());
  return to_png(surface.get());
}

std::expected<std::string, std::string> render_connected_svg(std::uint64_t upload,
                                                             std::uint64_t download) {
  // Declared before the surface, and so destroyed after it, because the surface writes into this
  // string through append_bytes.
  std::string svg;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_svg_surface_create_for_stream(
      append_bytes, &svg, kConnectedImageWidth, kConnectedImageHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(std::string("cannot draw the tray image"));
  }
  // Declares the document's size in px, so 90 × 22 is not read as physical points.
  cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
  {
    // The inner scope drops the drawing context before the surface is finished.
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    draw_connected(cr.get(), upload, download);
  }
  // Finishing makes cairo write out the rest of the document. Until then `svg` may be incomplete,
  // so the status and the emptiness check come afterwards.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS || svg.empty()) {
    return std::unexpected(std::string("cannot encode the tray image"));
  }
  return svg;
}

std::expected<std::string, std::string> render_glyph_png(int size) {
  // The upper bound also limits the memory: 1024 × 1024 pixels at 4 bytes each is 4 MiB.
  if (size <= 0 || size > 1024) return std::unexpected(std::string("bad glyph size"));
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  // With no text to fall back on, a failed glyph is an error here, unlike in the connected
  // picture.
  if (!draw_glyph(cr.get(), 0, 0, size, size)) {
    return std::unexpected(std::string("cannot draw the glyph"));
  }
  cairo_surface_flush(surface.get());
  return to_png(surface.get());
}

std::string disconnected_title(std::string_view status_text) {
  return "\u2002" + std::string(status_text);
}

}  // namespace orvalo::shell
