// UTF-16 <-> UTF-8 at the automation boundary.
#include <string>

#include <gtest/gtest.h>
#include <velkorftp/holders.h>

#include "automation/bstr_text.h"
#include "platform/text_convert.h"

namespace velkor::detail {
namespace {

TEST(AutomationTextConvert, Utf16ToUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"", ""},
      {u"pub/a.txt", "pub/a.txt"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      // Unpaired surrogates: alone, at the end, before a non-surrogate, in the wrong order.
      {std::u16string(1, char16_t(0xD800)), "?"},
      {std::u16string(1, char16_t(0xDC00)), "?"},
      {std::u16string{u'x', char16_t(0xD83D)}, "x?"},
      {std::u16string{char16_t(0xD83D), u'A'}, "?A"},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "??"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.out) << c.out;
}

TEST(AutomationTextConvert, Utf8ToUtf16ReplacesEachIllFormedPart) {
  constexpr char16_t R = 0xFFFD;
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00e9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\x80", {R}},                                   // stray continuation
      {"\xFF", {R}},                                   // never a lead byte
      {"\xC0\xAF", {R, R}},                            // overlong '/'
      {"\xE0\x80\xAF", {R, R, R}},                     // overlong, three bytes
      {"\xED\xA0\x80", {R, R, R}},                     // an encoded surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},              // above U+10FFFF
      {"\xE2\x82", {R}},                               // cut short at the end
      {"\xE2\x82" "A", {R, u'A'}},                     // cut short before ASCII
      {"\xF0\x9F\x98" "\xC3\xA9", {R, u'\u00e9'}},      // cut short before a new sequence
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(AutomationTextConvert, Utf8ToUtf16AsciiRunsOfAnyLengthAroundOtherBytes) {
  // ASCII is widened a block at a time: whatever else stands inside, at the end of or just
  // after a block of it comes out as it does alone, in a string and in a BSTR.
  constexpr char16_t R = 0xFFFD;
  struct Other {
    std::string in;
    std::u16string out;
  };
  const Other others[] = {
      {"\xC3\xA9", u"\u00e9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\x80", {R}},
      {"\xE2\x82", {R}},
  };
  for (const Other& other : others) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {0, 1, 15, 16, 17, 40}) {
        const std::string in = std::string(before, 'a') + other.in + std::string(after, 'b');
        const std::u16string out =
            std::u16string(before, u'a') + other.out + std::u16string(after, u'b');
        EXPECT_EQ(Utf8ToUtf16(in), out) << before << " + " << after;
        EXPECT_EQ(Bstr::Adopt(ToBstr(in)).View(), out) << before << " + " << after;
      }
    }
  }
}

TEST(AutomationTextConvert, BstrWriterMakesOfAnyPiecesWhatTheWholeTextMakes) {
  // Sequences whole, cut short and ill-formed, ASCII longer than a block, a cut end.
  const std::string text =
      "ab\xC3\xA9"
      "c\xF0\x9F\x98\x80\xE2\x82"
      "d\xE0\x80\xFF" +
      std::string(40, 'e') +
      "\xED\xA0\x80"
      "f\xF0\x9F";
  const std::u16string whole(Bstr::Adopt(ToBstr(text)).View());
  for (std::size_t first = 0; first <= text.size(); ++first) {
    for (std::size_t second = first; second <= text.size(); ++second) {
      BstrWriter writer;
      writer.Append(std::string_view(text).substr(0, first));
      writer.Append(std::string_view(text).substr(first, second - first));
      writer.Append(std::string_view(text).substr(second));
      EXPECT_EQ(Bstr::Adopt(writer.Take()).View(), whole) << first << ", " << second;
    }
  }
}

TEST(AutomationTextConvert, BstrWriterGrowsAcrossManyBlocks) {
  // A listing's worth of blocks, a two-byte sequence across each boundary.
  std::string text;
  BstrWriter writer;
  EXPECT_TRUE(writer.empty());
  for (int block = 0; block < 24; ++block) {
    std::string piece = "\xA9" + std::string(65533, static_cast<char>('a' + block % 26)) + "\xC3";
    text += piece;
    writer.Append(piece);
  }
  EXPECT_FALSE(writer.empty());
  EXPECT_EQ(Bstr::Adopt(writer.Take()).View(), Bstr::Adopt(ToBstr(text)).View());
  EXPECT_TRUE(writer.empty());
  Bstr nothing = Bstr::Adopt(writer.Take());
  ASSERT_NE(nothing.get(), nullptr);
  EXPECT_EQ(nothing.Length(), 0u);
}

TEST(AutomationTextConvert, BstrHelpers) {
  EXPECT_EQ(FromBstr(nullptr), "");
  Bstr b = Bstr::Adopt(ToBstr("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_EQ(b.View(), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(FromBstr(b.get()), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // The length prefix counts, not the first NUL.
  Bstr withNul(std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(FromBstr(withNul.get()), std::string("a\0b", 3));
  Bstr ascii = Bstr::Adopt(ToBstr(std::string_view("a\r\n\0\x7f", 5)));
  EXPECT_EQ(ascii.View(), std::u16string_view(u"a\r\n\0\x7f", 5));
  Bstr empty = Bstr::Adopt(ToBstr(""));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty.Length(), 0u);
}

}  // namespace
}  // namespace velkor::detail
