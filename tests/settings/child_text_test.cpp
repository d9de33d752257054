// How the engine's text is read and what it is told about its own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "platform/child_text.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

TEST(DecodeLine, TriesUtf8ThenCp949ThenReplaces) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "[download]  42.0%\n", "[download]  42.0%\n"},
      {"UTF-8 Korean", "한글 제목\n", "한글 제목\n"},
      // iconv -f UTF-8 -t CP949 <<< '한글 제목' (line ending kept)
      {"cp949 Korean", "\xC7\xD1\xB1\xDB \xC1\xA6\xB8\xF1\r\n", "한글 제목\r\n"},
      // iconv -f UTF-8 -t CP949 <<< '똠방각하': 똠 lies in cp949's extension beyond EUC-KR
      {"cp949 extended Hangul", "\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF", "똠방각하"},
      {"valid in neither", "\xFF\xFE abc", "\xEF\xBF\xBD\xEF\xBF\xBD abc"},
      // A truncated sequence is one invalid sequence and gets one replacement character.
      {"truncated at the end", "abc\xE2\x82", "abc\xEF\xBF\xBD"},
      {"truncated before ASCII", "\xF0\x9F\x98!", "\xEF\xBF\xBD!"},
      {"encoded surrogate", "\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_line(c.bytes), c.text);
  }
}

TEST(Utf8Env, AddsTheEnginesSwitchesToACopy) {
  test::set_env("DABORI_PROBE", "kept");
  test::set_env("PYTHONUTF8", "0");
  const Env env = utf8_env();
  EXPECT_EQ(env.at("PYTHONUTF8"), "1");
  EXPECT_EQ(env.at("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(env.at("DABORI_PROBE"), "kept");
  EXPECT_STREQ(getenv("PYTHONUTF8"), "0") << "the process's own environment is untouched";
  test::unset_env("PYTHONUTF8");
}

}  // namespace
}  // namespace dabori
