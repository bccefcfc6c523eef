// The module's bitmap resources: the 16 x 16, 16-colour toolbox pictures of the classes, by
// resource number (ToolboxBitmap32 names the module and the number).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkor::detail {

inline constexpr int kToolboxBitmapSize = 16;

// The picture as a BMP file (4 bits per pixel, the 16 standard colours), or empty for a number
// that is not a bitmap resource of the module.
std::vector<std::uint8_t> ToolboxBitmap(int resource);

}  // namespace velkor::detail
