// Portable text: the one UTF-8 reader and what is built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The validator is a separate, faster reading of the same rules: it must agree with the
// character reader on every short sequence, wherever it falls in an eight-byte word.
TEST(IsValidUtf8, AgreesWithTheCharacterReader) {
  const auto reads_valid = [](std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
      const Utf8Char c = utf8_char_at(bytes, pos);
      if (!c.valid) return false;
      pos += c.length;
    }
    return true;
  };
  // Every one- and two-byte sequence; longer ones from every lead byte with the bytes at
  // each boundary the rules draw.
  const unsigned edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
  std::vector<std::string> sequences;
  for (unsigned first = 0; first < 256; ++first) {
    sequences.push_back({static_cast<char>(first)});
    for (unsigned second = 0; second < 256; ++second) {
      sequences.push_back({static_cast<char>(first), static_cast<char>(second)});
      if (first < 0xC0) continue;
      for (const unsigned third : edges)
        sequences.push_back({static_cast<char>(first), static_cast<char>(second), static_cast<char>(third)});
    }
    if (first < 0xC0) continue;
    for (const unsigned second : edges)
      for (const unsigned third : edges)
        for (const unsigned fourth : edges)
          sequences.push_back({static_cast<char>(first), static_cast<char>(second), static_cast<char>(third),
                               static_cast<char>(fourth)});
  }
  std::size_t checked = 0;
  for (const std::string& bytes : sequences) {
    for (const std::size_t lead : {0, 5, 7}) {  // ASCII before it: within, across, after a word
      const std::string text = std::string(lead, 'a') + bytes + "tail";
      if (is_valid_utf8(text) != reads_valid(text)) {
        ADD_FAILURE() << "sequence " << testing::PrintToString(bytes) << " after " << lead << " bytes";
        return;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
  EXPECT_TRUE(is_valid_utf8("다보리 " + std::string(20, 'x') + " 자막"));
  EXPECT_FALSE(is_valid_utf8(std::string(20, 'x') + "\xEA\xB0"));  // cut off at the very end
}

// A text file's bytes made text in one walk give what the two steps give one after the
// other: invalid sequences replaced, then every CR LF and lone CR made LF.
TEST(TextFromBytes, EqualsReplacingThenJoiningLineEnds) {
  const auto two_steps = [](std::string_view bytes) {
    const std::string valid = utf8_lossy(bytes);
    std::string out;
    for (std::size_t i = 0; i < valid.size(); ++i) {
      if (valid[i] != '\r') out += valid[i];
      else if (out += '\n'; i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
    }
    return out;
  };
  const std::string pieces[] = {"", "a", "한글", "\r", "\n", "\r\n", "\r\r\n", "\xff", "\xea\xb0", "\xed\xa0\x80",
                                "\xf0\x9f\x98\x80", std::string(9, 'x'), "\xea\r\xb0", "\xc2"};
  for (const std::string& a : pieces)
    for (const std::string& b : pieces)
      for (const std::string& c : pieces) {
        const std::string bytes = a + b + c;
        std::string text = bytes;
        text_from_bytes(text);
        EXPECT_EQ(text, two_steps(bytes)) << testing::PrintToString(bytes);
      }
  std::string marked = "\xEF\xBB\xBF" "첫 줄\r\n둘째\r";
  text_from_bytes(marked, 3);
  EXPECT_EQ(marked, "첫 줄\n둘째\n");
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
