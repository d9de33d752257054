// Portable text: the one UTF-8 reader and what is built on it.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "base/utf8.h"

namespace dabori {
namespace {

TEST(Utf8CharAt, ReadsOneCharacterOrOneInvalidStretch) {
  const struct {
    const char* bytes;
    char32_t code;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"한", U'한', 3, true},
      {"\xF0\x9F\x8E\xAC", 0x1F3AC, 4, true},
      {"\xC0\x80", 0xFFFD, 1, false},          // overlong NUL
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xE2\x82", 0xFFFD, 2, false},          // cut short
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\x80", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Utf8Char got = utf8_char_at(c.bytes, 0);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
  }
}

TEST(TrimSpace, TakesUnicodeWhiteSpaceFromBothEndsOnly) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {" \t\r\n link \n", "link"},
      {"\xC2\xA0https://youtu.be/x\xE3\x80\x80", "https://youtu.be/x"},  // no-break, ideographic
      {"\xE2\x80\xA8\xE2\x80\xAF 한 글 \xE2\x81\x9F", "한 글"},
      {"\xC2\xA0", ""},
      {"", ""},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // a zero-width space is no white space
      {"a\xC2", "a\xC2"},                        // a cut-off sequence at the end stays
      {"\xA0" "a", "\xA0" "a"},                  // a lone continuation byte is no space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_space(c.text), c.trimmed);
  }
}

TEST(TextHelpers, ByteOrderMarkAndLineEnds) {
  EXPECT_EQ(without_bom("\xEF\xBB\xBFtext"), "text");
  EXPECT_EQ(without_bom("text\xEF\xBB\xBF"), "text\xEF\xBB\xBF");
  EXPECT_EQ(with_line_ends("a\nb\n\n", "\r\n"), "a\r\nb\r\n\r\n");
  EXPECT_EQ(with_line_ends("a\nb", "\n"), "a\nb");
}

}  // namespace
}  // namespace dabori
