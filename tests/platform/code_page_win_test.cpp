// Windows: what a child prints in the system's legacy code page reads as the system reads it.
// The suite runs under a Korean and a Russian system locale.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/child_text.h"

namespace dabori {
namespace {

TEST(DecodeLine, ReadsTheSystemsAnsiCodePageAfterUtf8) {
  const struct {
    UINT page;  // 0: any
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {0, "UTF-8 comes first", "한글 제목\n", "한글 제목\n"},
      // iconv -f UTF-8 -t CP949 <<< '한글 제목'
      {949, "Korean", "\xC7\xD1\xB1\xDB \xC1\xA6\xB8\xF1\r\n", "한글 제목\r\n"},
      {949, "valid in neither", "\xFF\xFE abc", "\xEF\xBF\xBD\xEF\xBF\xBD abc"},
      // iconv -f UTF-8 -t CP1251 <<< 'Привет, мир'
      {1251, "Russian", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", "Привет, мир"},
      // The same bytes as the Korean case's first word: no Korean reading on a Russian system.
      {1251, "cp949 bytes", "\xC7\xD1\xB1\xDB", "ЗС±Ы"},
  };
  const UINT page = GetACP();
  int matched = 0;
  for (const auto& c : cases) {
    if (c.page != 0 && c.page != page) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_line(c.bytes), c.text);
    matched += c.page != 0;
  }
  EXPECT_GT(matched, 0) << "no case for the system's code page " << page;
}

}  // namespace
}  // namespace dabori
