#include "hosting/toolbox_bitmaps.h"

#include <array>
#include <string_view>

namespace velkor::detail {
namespace {

// The 16 standard colours as B, G, R.
constexpr std::uint8_t kPalette[16][3] = {
    {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128}, {128, 0, 0},   {128, 0, 128},
    {128, 128, 0},   {192, 192, 192}, {128, 128, 128}, {0, 0, 255}, {0, 255, 0},   {0, 255, 255},
    {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

struct Picture {
  int resource;
  std::array<std::string_view, kToolboxBitmapSize> rows;  // one hex digit per pixel, top first
};

// 0 black, 7 light grey, 8 dark grey, 9 red, A green, B yellow, C blue, F white.
constexpr Picture kPictures[] = {
    // DIRIR: a yellow folder with a green arrow going up into it.
    {102,
     {"7777777777777777", "7777777777777777", "70000077777AA777", "0BBBBB0777AAAA77",
      "0BBBBBB00AAAAAA7", "0BBBBBBBBBBAA0B0", "0BBBBBBBBBBAABB0", "0BBBBBBBBBBAABB0",
      "0BBBBBBBBBBBBBB0", "0BBBBBBBBBBBBBB0", "0BBBBBBBBBBBBBB0", "0BBBBBBBBBBBBBB0",
      "0BBBBBBBBBBBBBB0", "0000000000000000", "7777777777777777", "7777777777777777"}},
    // DIRIRProxy: a blue globe behind a grey gateway bar.
    {104,
     {"7777777777777777", "7777700000077777", "7770CCFCCFCC0777", "770CCCFCCFCCC077",
      "70CFFFFFFFFFFC07", "70CCCCFCCFCCCC07", "0000000000000000", "0888888888888880",
      "0888888888888880", "0000000000000000", "70CCCCFCCFCCCC07", "70CFFFFFFFFFFC07",
      "770CCCFCCFCCC077", "7770CCFCCFCC0777", "7777700000077777", "7777777777777777"}},
    // DIRIRSiteToSite: two white servers with a red arrow from the left one to the right one.
    {106,
     {"7777777777777777", "0000777777770000", "0FF0777777770FF0", "0880777777770880",
      "0FF0777777770FF0", "0880777797770880", "0FF0777799770FF0", "0FF0999999970FF0",
      "0FF0999999990FF0", "0FF0999999970FF0", "0FF0777799770FF0", "0FF0777797770FF0",
      "0FF0777777770FF0", "0000777777770000", "7777777777777777", "7777777777777777"}},
};

int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> ToolboxBitmap(int resource) {
  for (const Picture& picture : kPictures) {
    if (picture.resource != resource) continue;
    constexpr std::uint32_t kRowBytes = kToolboxBitmapSize / 2;  // already a multiple of 4
    constexpr std::uint32_t kHeaders = 14 + 40 + 16 * 4;
    constexpr std::uint32_t kPixels = kRowBytes * kToolboxBitmapSize;
    std::vector<std::uint8_t> out;
    out.reserve(kHeaders + kPixels);
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    Put32(out, kHeaders + kPixels);
    Put32(out, 0);
    Put32(out, kHeaders);
    // BITMAPINFOHEADER: 16 x 16, one plane, 4 bits, uncompressed, 16 colours.
    Put32(out, 40);
    Put32(out, kToolboxBitmapSize);
    Put32(out, kToolboxBitmapSize);
    Put16(out, 1);
    Put16(out, 4);
    Put32(out, 0);
    Put32(out, kPixels);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 16);
    Put32(out, 16);
    for (const auto& bgr : kPalette) {
      out.insert(out.end(), {bgr[0], bgr[1], bgr[2], 0});
    }
    // Rows bottom up, two pixels a byte, the left one in the high half.
    for (int y = kToolboxBitmapSize - 1; y >= 0; --y) {
      const std::string_view row = picture.rows[y];
      for (int x = 0; x < kToolboxBitmapSize; x += 2) {
        out.push_back(static_cast<std::uint8_t>((HexDigit(row[x]) << 4) | HexDigit(row[x + 1])));
      }
    }
    return out;
  }
  return {};
}

}  // namespace velkor::detail
