// The drawing context on cairo. Lines are drawn without antialiasing on pixel centres, so a
// 1-pixel pen covers whole pixels as a device context's would.
#include <algorithm>
#include <numbers>
#include <utility>

#include <velkorftp/design_time.h>

#include "hosting/cairo_library.h"

namespace velkor {
namespace {

using detail::CairoLibrary;

// The loaded library; only drawing contexts that were made call it, and one is made only once it
// is loaded.
const CairoLibrary& Cairo() { return *detail::LoadCairo(); }

// unique_ptr calls this only for a non-null surface, so a State whose surface was never made needs
// no library here.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const noexcept { Cairo().surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const noexcept { Cairo().destroy(c); }
};

// A COLORREF keeps red in its low byte and blue in the third, so 0x0000FF becomes (1, 0, 0). Cairo
// takes each channel as a fraction, hence the division by 255.
void SetColor(cairo_t* cr, COLORREF c) {
  Cairo().set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         ((c >> 16) & 0xFF) / 255.0);
}

constexpr double kPi = std::numbers::pi;

// A rounded rectangle through the pixel centres of its outline.
void RoundedPath(cairo_t* cr, double l, double t, double r, double b, double rx, double ry) {
  // The radii are held to half the box, or opposite corners would overlap. A path 20 wide with rx
  // 12.5 gets rx 10, which makes that side a full half-ellipse.
  rx = std::min(rx, (r - l) / 2);
  ry = std::min(ry, (b - t) / 2);
  Cairo().new_path(cr);
  if (rx <= 0 || ry <= 0) {
    Cairo().rectangle(cr, l, t, r - l, b - t);
    return;
  }
  // Each row is a corner's centre and the angle its quarter turn starts at, clockwise from the top
  // right, as y grows downwards. Cairo's arc first draws a line from the current point to its
  // start, so the straight sides come from this order.
  const double corners[4][3] = {{r - rx, t + ry, -kPi / 2}, {r - rx, b - ry, 0},
                                {l + rx, b - ry, kPi / 2}, {l + rx, t + ry, kPi}};
  for (const auto& c : corners) {
    // Scaling a unit circle by rx and ry gives an elliptic corner. The path is not part of what
    // save and restore cover, so the arc stays while the scale goes; a scale left in place would
    // also distort the pen when the outline is stroked.
    Cairo().save(cr);
    Cairo().translate(cr, c[0], c[1]);
    Cairo().scale(cr, rx, ry);
    Cairo().arc(cr, 0, 0, 1, c[2], c[2] + kPi / 2);
    Cairo().restore(cr);
  }
  Cairo().close_path(cr);
}

// The brush and pen every new context starts with. They are static and shared by all contexts, so
// DeleteObject must pass over them.
DrawingObject gWhiteBrush{DrawingObject::Kind::kBrush, RGB(255, 255, 255), 0};
DrawingObject gBlackPen{DrawingObject::Kind::kPen, RGB(0, 0, 0), 1};

}  // namespace

// The context's drawing state. `cr` is declared after `surface` and so is destroyed before it. The
// brush and pen are borrowed pointers: the context never deletes them, and whoever made them must
// keep them alive while they are selected.
struct DrawingContext::State {
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
  std::unique_ptr<cairo_t, CairoDeleter> cr;
  DrawingObject* brush = &gWhiteBrush;
  DrawingObject* pen = &gBlackPen;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  std::uint32_t align = TA_LEFT | TA_TOP;
};

DrawingContext::DrawingContext() : state_(std::make_unique<State>()) {}
DrawingContext::~DrawingContext() = default;

std::unique_ptr<DrawingContext> DrawingContext::Create(int width, int height) {
  // The library check has to come before any use of Cairo(), which dereferences the loaded library
  // without a test. Callers get null for an empty size as well as for a missing library.
  if (width <= 0 || height <= 0 || detail::LoadCairo() == nullptr) return nullptr;
  std::unique_ptr<DrawingContext> dc(new DrawingContext());
  dc->state_->surface.reset(Cairo().image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  // Cairo reports a failed creation through the surface's status, not through a null pointer, so
  // this is where a failure shows.
  if (Cairo().surface_status(dc->state_->surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  dc->state_->cr.reset(Cairo().create(dc->state_->surface.get()));
  cairo_t* cr = dc->state_->cr.get();
  Cairo().set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  Cairo().set_line_width(cr, 1);
  // A new image surface is all zero, which is black in this format; painting it gives a white
  // page.
  SetColor(cr, RGB(255, 255, 255));
  Cairo().paint(cr);
  return dc;
}

DrawingObject* DrawingContext::CreateSolidBrush(COLORREF color) {
  return new DrawingObject{DrawingObject::Kind::kBrush, color, 0};
}

// The style argument is ignored and each pen is solid. A width below 1 becomes 1, so a pen of
// width 0 still draws a one-pixel line.
DrawingObject* DrawingContext::CreatePen(int, int width, COLORREF color) {
  return new DrawingObject{DrawingObject::Kind::kPen, color, width < 1 ? 1 : width};
}

void DrawingContext::DeleteObject(DrawingObject* object) {
  if (object != &gWhiteBrush && object != &gBlackPen) delete object;
}

// Puts the object in the slot of its kind and returns the one it replaces, which the caller
// selects again before deleting its own. A null object changes nothing and returns null.
DrawingObject* DrawingContext::SelectObject(DrawingObject* object) {
  if (object == nullptr) return nullptr;
  DrawingObject*& slot = object->kind == DrawingObject::Kind::kBrush ? state_->brush : state_->pen;
  DrawingObject* previous = slot;
  slot = object;
  return previous;
}

// Zero corner sizes make RoundedPath take its plain rectangle branch.
void DrawingContext::Rectangle(int left, int top, int right, int bottom) {
  RoundRect(left, top, right, bottom, 0, 0);
}

void DrawingContext::RoundRect(int left, int top, int right, int bottom, int width, int height) {
  // An empty or inverted box draws nothing.
  if (right - left < 1 || bottom - top < 1) return;
  cairo_t* cr = state_->cr.get();
  // Half the pen's width keeps the whole line inside the box, with right and bottom exclusive. For
  // 0 to 10 and a pen of 1 the path runs from 0.5 to 9.5 and the line covers pixels 0 and 9.
  const double inset = state_->pen->width / 2.0;
  RoundedPath(cr, left + inset, top + inset, right - inset, bottom - inset, width / 2.0,
              height / 2.0);
  SetColor(cr, state_->brush->color);
  // The fill must keep the path, because the stroke below draws the same outline over the fill's
  // edge.
  Cairo().fill_preserve(cr);
  SetColor(cr, state_->pen->color);
  Cairo().set_line_width(cr, state_->pen->width);
  Cairo().stroke(cr);
}

COLORREF DrawingContext::SetTextColor(COLORREF color) {
  return std::exchange(state_->textColor, color);
}
COLORREF DrawingContext::SetBkColor(COLORREF color) { return std::exchange(state_->bkColor, color); }
std::uint32_t DrawingContext::SetTextAlign(std::uint32_t align) {
  return std::exchange(state_->align, align);
}

void DrawingContext::TextOut(int x, int y, const std::string& text) {
  cairo_t* cr = state_->cr.get();
  // Face, size and options are set before the text is measured, since the extents below depend on
  // all three.
  Cairo().select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  Cairo().set_font_size(cr, 13);
  cairo_font_options_t* options = Cairo().font_options_create();
  Cairo().font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  Cairo().set_font_options(cr, options);
  // Cairo copied the options into the context, so they can go at once.
  Cairo().font_options_destroy(options);
  cairo_text_extents_t text_extents;
  cairo_font_extents_t font;
  Cairo().text_extents(cr, text.c_str(), &text_extents);
  Cairo().font_extents(cr, &font);
  double originX = x;
  double baseline = y;
  // The alignment values span several bits, so the whole value is compared and not just tested for
  // non-zero. With x = 100 and an advance of 40, centred text starts at 80.
  if ((state_->align & TA_CENTER) == TA_CENTER) originX = x - text_extents.x_advance / 2;
  if ((state_->align & TA_BASELINE) != TA_BASELINE) baseline = y + font.ascent;  // TA_TOP
  // The cell behind the text, from ascent to descent, in the background colour.
  SetColor(cr, state_->bkColor);
  Cairo().rectangle(cr, originX, baseline - font.ascent, text_extents.x_advance,
                    font.ascent + font.descent);
  Cairo().fill(cr);
  SetColor(cr, state_->textColor);
  Cairo().move_to(cr, originX, baseline);
  Cairo().show_text(cr, text.c_str());
}

int DrawingContext::width() const { return Cairo().image_surface_get_width(state_->surface.get()); }
int DrawingContext::height() const {
  return Cairo().image_surface_get_height(state_->surface.get());
}

// A point outside the image gives 0xFFFFFFFF, which no real colour equals because RGB leaves the
// top byte zero.
COLORREF DrawingContext::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return 0xFFFFFFFF;
  // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
  Cairo().surface_flush(state_->surface.get());
  const unsigned char* data = Cairo().image_surface_get_data(state_->surface.get());
  const int stride = Cairo().image_surface_get_stride(state_->surface.get());
  // The stride counts bytes and can exceed 4 times the width, so it is applied to the byte
  // pointer; x is added after the cast, in whole pixels.
  const auto* pixel = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
  const std::uint32_t xrgb = *pixel;
  // The image holds red in the third byte and COLORREF in the first: 0xFF0000 in memory comes back
  // as 0x0000FF.
  return RGB((xrgb >> 16) & 0xFF, (xrgb >> 8) & 0xFF, xrgb & 0xFF);
}

bool DrawingContext::WritePng(const std::string& path) const {
  Cairo().surface_flush(state_->surface.get());
  return Cairo().surface_write_to_png(state_->surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace velkor
