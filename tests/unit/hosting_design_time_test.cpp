// The design-time picture, checked pixel by pixel: a grey inside, a black 1-pixel border, the
// rounded corners and the caption centred on the baseline in the middle. And the toolbox
// bitmaps the registration points at.
#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <velkorftp/design_time.h>
#include <velkorftp/velkorftp.h>

#include "hosting/class_table.h"
#include "hosting/toolbox_bitmaps.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor::detail {
namespace {

constexpr COLORREF kGrey = RGB(192, 192, 192);
constexpr COLORREF kBlack = RGB(0, 0, 0);

TEST(HostingDesignTime, EachClassDrawsAGreyRoundedBoxWithItsCaptionInTheMiddle) {
  constexpr int kWidth = 200, kHeight = 60;
  const test::ScratchFolder pictures("velkor-design");  // removed with the pictures
  ASSERT_TRUE(pictures.made());
  for (const ClassEntry& c : Classes()) {
    SCOPED_TRACE(c.className);
    auto dc = DrawingContext::Create(kWidth, kHeight);
    ASSERT_TRUE(dc);
    ASSERT_EQ(DrawDesignTime(*c.clsid, dc.get(), {0, 0, kWidth, kHeight}), S_OK);

    // Only the two colours of the picture: the text's background is the same grey.
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const COLORREF p = dc->Pixel(x, y);
        ASSERT_TRUE(p == kGrey || p == kBlack) << x << "," << y << " " << std::hex << p;
      }
    }
    // The border, each pixel of the outermost ring.
    for (int x = 0; x < kWidth; ++x) {
      EXPECT_EQ(dc->Pixel(x, 0), kBlack) << x;
      EXPECT_EQ(dc->Pixel(x, kHeight - 1), kBlack) << x;
    }
    for (int y = 0; y < kHeight; ++y) {
      EXPECT_EQ(dc->Pixel(0, y), kBlack) << y;
      EXPECT_EQ(dc->Pixel(kWidth - 1, y), kBlack) << y;
    }
    // Inside: grey, and in each corner the rounded rectangle's arc crosses the diagonal
    // between the rectangle's grey corner and the grey inside.
    EXPECT_EQ(dc->Pixel(10, kHeight / 2), kGrey);
    EXPECT_EQ(dc->Pixel(kWidth - 11, kHeight / 2), kGrey);
    EXPECT_EQ(dc->Pixel(1, 1), kGrey);
    for (const auto& [cx, cy, dx, dy] : {std::array{1, 1, 1, 1}, std::array{kWidth - 2, 1, -1, 1},
                                         std::array{1, kHeight - 2, 1, -1},
                                         std::array{kWidth - 2, kHeight - 2, -1, -1}}) {
      int black = 0;
      for (int i = 0; i < 12; ++i) black += dc->Pixel(cx + i * dx, cy + i * dy) == kBlack;
      EXPECT_GE(black, 1) << "no arc at corner " << cx << "," << cy;
      EXPECT_EQ(dc->Pixel(cx + 11 * dx, cy + 11 * dy), kGrey);
    }
    // The caption: black pixels away from the border, centred, standing on the middle line.
    int left = kWidth, right = -1, top = kHeight, bottom = -1;
    for (int y = 3; y < kHeight - 3; ++y) {
      for (int x = 14; x < kWidth - 14; ++x) {
        if (dc->Pixel(x, y) != kBlack) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_GE(right, left) << "no caption drawn";
    EXPECT_NEAR((left + right) / 2.0, kWidth / 2.0, 3.0);
    EXPECT_GE(right - left, 6 * static_cast<int>(std::string(c.caption).size()) / 2);
    // Every caption starts with "D", which stands on the baseline: the middle row.
    int baseline = -1;
    for (int y = 3; y < kHeight - 3; ++y) {
      for (int x = left; x < left + 6; ++x) {
        if (dc->Pixel(x, y) == kBlack) baseline = y + 1;
      }
    }
    EXPECT_NEAR(baseline, kHeight / 2, 1);
    EXPECT_LE(top, kHeight / 2 - 8);
    EXPECT_LE(bottom, kHeight / 2 + 4);  // descenders ("y") only

    const std::string png = pictures.Local(std::string("design-") + c.className + ".png");
    ASSERT_TRUE(dc->WritePng(png));
    EXPECT_EQ(test::ReadFileBytes(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  auto dc = DrawingContext::Create(10, 10);
  const GUID unknown = {0x42, 0, 0, {}};
  EXPECT_EQ(DrawDesignTime(unknown, dc.get(), {0, 0, 10, 10}), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(DrawDesignTime(CLSID_DIRIR, nullptr, {0, 0, 10, 10}), E_POINTER);
  EXPECT_FALSE(DrawingContext::Create(0, 10));
}

TEST(HostingDesignTime, ToolboxBitmapsAreSixteenColourSixteenPixelSquares) {
  auto u16 = [](const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; };
  auto u32 = [&](const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at) | u16(b, at + 2) << 16);
  };
  std::vector<std::vector<std::uint8_t>> seen;
  for (const ClassEntry& c : Classes()) {
    SCOPED_TRACE(c.toolboxBitmap);
    const std::vector<std::uint8_t> bmp = ToolboxBitmap(c.toolboxBitmap);
    ASSERT_EQ(bmp.size(), 14u + 40 + 64 + 128);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32(bmp, 2), bmp.size());
    EXPECT_EQ(u32(bmp, 10), 14u + 40 + 64);  // pixels follow the palette
    EXPECT_EQ(u32(bmp, 18), 16u);            // width
    EXPECT_EQ(u32(bmp, 22), 16u);            // height, bottom up
    EXPECT_EQ(u16(bmp, 28), 4);              // bits per pixel
    EXPECT_EQ(u32(bmp, 30), 0u);             // uncompressed
    EXPECT_EQ(u32(bmp, 46), 16u);            // colours
    EXPECT_EQ(std::count(seen.begin(), seen.end(), bmp), 0) << "two classes share a picture";
    seen.push_back(bmp);
  }
  EXPECT_TRUE(ToolboxBitmap(103).empty());
}

}  // namespace
}  // namespace velkor::detail
