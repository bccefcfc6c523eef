// What a host draws a control into at design time: a drawing context in the manner of a
// device context (brushes, pens, rectangles, text), backed by an image that can be written as a
// PNG file. A host passes it to IViewObject::Draw as the drawing context.
//
//   auto dc = velkor::DrawingContext::Create(200, 60);
//   velkor::DrawDesignTime(velkor::CLSID_DIRIRProxy, dc.get(), {0, 0, 200, 60});
//   dc->WritePng("proxy.png");
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <velkorftp/automation.h>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

struct RECTL {
  std::int32_t left, top, right, bottom;
};
struct SIZEL {
  std::int32_t cx, cy;
};

using COLORREF = std::uint32_t;  // 0x00BBGGRR
constexpr COLORREF RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

inline constexpr std::uint32_t TA_LEFT = 0, TA_TOP = 0, TA_CENTER = 6, TA_BASELINE = 24;
inline constexpr int PS_SOLID = 0;

// A brush or a pen made for a drawing context; selecting one returns the one it replaces.
struct DrawingObject {
  enum class Kind { kBrush, kPen } kind;
  COLORREF color;
  int width;  // pens only
};

class DrawingContext {
 public:
  // A white image of width x height pixels, with a white brush and a black 1-pixel pen.
  static std::unique_ptr<DrawingContext> Create(int width, int height);
  ~DrawingContext();
  DrawingContext(const DrawingContext&) = delete;
  DrawingContext& operator=(const DrawingContext&) = delete;

  static DrawingObject* CreateSolidBrush(COLORREF color);
  static DrawingObject* CreatePen(int style, int width, COLORREF color);
  static void DeleteObject(DrawingObject* object);
  // Selects a brush or a pen; returns the one of that kind it replaces.
  DrawingObject* SelectObject(DrawingObject* object);

  // Outlined with the pen, filled with the brush; right and bottom edges excluded.
  void Rectangle(int left, int top, int right, int bottom);
  // Corners are quarters of an ellipse `width` wide and `height` high.
  void RoundRect(int left, int top, int right, int bottom, int width, int height);
  COLORREF SetTextColor(COLORREF color);
  COLORREF SetBkColor(COLORREF color);
  std::uint32_t SetTextAlign(std::uint32_t align);
  // The text's background is filled with the background colour.
  void TextOut(int x, int y, const std::string& text);

  int width() const;
  int height() const;
  COLORREF Pixel(int x, int y) const;
  // False when the file could not be written.
  bool WritePng(const std::string& path) const;

 private:
  DrawingContext();
  struct State;
  std::unique_ptr<State> state_;
};

// The control's design-time picture of class `clsid` into `bounds` of `dc`.
HRESULT DrawDesignTime(const CLSID& clsid, DrawingContext* dc, const RECTL& bounds);

}  // namespace velkor

#pragma GCC visibility pop
