// cairo, loaded the first time a drawing context is made: a host that never draws a design-time
// picture neither loads it nor the dozen libraries it brings (fonts, images, X), some 1 ms and
// 150 pages of every process's start.
#pragma once

#include <cairo.h>

namespace velkor::detail {

// The cairo functions the drawing context calls, by their names after "cairo_".
// clang-format off
#define VELKOR_CAIRO_FUNCTIONS(X)                                                                 \
  X(arc) X(close_path) X(create) X(destroy) X(fill) X(fill_preserve) X(font_extents)              \
  X(font_options_create) X(font_options_destroy) X(font_options_set_antialias)                    \
  X(image_surface_create) X(image_surface_get_data) X(image_surface_get_height)                   \
  X(image_surface_get_stride) X(image_surface_get_width) X(move_to) X(new_path) X(paint)          \
  X(rectangle) X(restore) X(save) X(scale) X(select_font_face) X(set_antialias)                   \
  X(set_font_options) X(set_font_size) X(set_line_width) X(set_source_rgb) X(show_text)           \
  X(stroke) X(surface_destroy) X(surface_flush) X(surface_status) X(surface_write_to_png)         \
  X(text_extents) X(translate)
// clang-format on

struct CairoLibrary {
#define VELKOR_CAIRO_POINTER(name) decltype(&::cairo_##name) name = nullptr;
  VELKOR_CAIRO_FUNCTIONS(VELKOR_CAIRO_POINTER)
#undef VELKOR_CAIRO_POINTER
};

// The library, loaded at the first call and kept for the process's life; null when it cannot be
// loaded or lacks one of the functions.
const CairoLibrary* LoadCairo();

}  // namespace velkor::detail
