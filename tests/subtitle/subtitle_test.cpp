#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "app/subtitle/subtitle.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

using test::read_text;

// Subtitles in a temporary folder of their own.
class SubtitleFiles : public testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / from_utf8(name);
    test::write_text(path, bytes);
    return path;
  }
  std::string convert(const std::string& srt) { return srt_to_text(write("in.srt", srt)); }
  std::ptrdiff_t files_in_folder() const {
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  }

  test::TempHome home_;
  fs::path dir_ = home_.root / "subs";
};

// ---- conversion ----

TEST_F(SubtitleFiles, RollingCaptionsBecomeParagraphs) {
  // The second Hello repeats, Hello world grows it, world is its tail; the 2.5 s
  // silence opens a paragraph.
  EXPECT_EQ(convert("1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"
                    "2\n00:00:02,000 --> 00:00:03,500\nHello\nHello world\n\n"
                    "3\n00:00:06,000 --> 00:00:07,000\n<i>world</i>\nNew &amp; fresh\n"),
            "Hello world\n\nNew & fresh");
}

TEST_F(SubtitleFiles, KoreanRollingCaptions) {
  EXPECT_EQ(convert("1\n00:00:01,000 --> 00:00:02,000\n안녕하세요\n\n"
                    "2\n00:00:02,000 --> 00:00:03,000\n안녕하세요\n안녕하세요 여러분\n\n"
                    "3\n00:00:03,000 --> 00:00:04,000\n여러분\n오늘은&nbsp;날씨가 좋네요。\n"),
            "안녕하세요 여러분 오늘은 날씨가 좋네요。");
}

TEST_F(SubtitleFiles, ALineComingAgainIsDroppedOnlyWhileItIsTheTextKeptLast) {
  const struct {
    const char* srt;
    const char* text;
  } cases[] = {
      // Hello grew into Hello world; the later Hello is new text again.
      {"1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nHello world\n\n"
       "3\n00:00:03,000 --> 00:00:04,000\nHello\n",
       "Hello world Hello"},
      // The same words with and without markup are the same line.
      {"1\n00:00:01,000 --> 00:00:02,000\n<c>Hello</c> there\n\n2\n00:00:02,000 --> 00:00:03,000\nHello there\n"
       "<c>Hello</c> there\n",
       "Hello there"},
      // A repeated line across a pause keeps the pause for the next new line.
      {"1\n00:00:01,000 --> 00:00:02,000\nHi\n\n2\n00:00:05,000 --> 00:00:06,000\nHi\nthere\n", "Hi\n\nthere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.srt);
    EXPECT_EQ(convert(c.srt), c.text);
  }
}

TEST_F(SubtitleFiles, NothingWithoutTimeLines) {
  EXPECT_EQ(convert("just some text\n\nmore text\n"), "");
  EXPECT_EQ(convert(""), "");
  EXPECT_EQ(srt_to_text(dir_ / "missing.srt"), "");
  EXPECT_EQ(srt_to_text(home_.root), "");
}

TEST_F(SubtitleFiles, BlankLineInsideCueNeitherEndsItNorLeaksTheNextNumber) {
  EXPECT_EQ(convert("1\n00:00:01,000 --> 00:00:02,000\none\n \ntwo\n\n"
                    "2\n00:00:02,000 --> 00:00:03,000\nthree\n"),
            "one two three");
}

TEST_F(SubtitleFiles, Markup) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"<font color=\"#fff\">white</font> <b>bold</b>", "white bold"},
      {"{\\an8}top", "top"},
      {"{not an override} kept", "{not an override} kept"},
      {"a < b", "a < b"},                        // no ">" on the line: no markup
      {"1 > 0 < 2", "1 > 0 < 2"},
      {"&lt;b&gt;shown&lt;/b&gt;", "<b>shown</b>"},  // escaped tags stay visible
      {"<i>가나</i>다", "가나다"},
      {"a&nbsp;&nbsp; b\t\tc\u3000d", "a b c d"},
      {"caf\xE9 ok", "caf\uFFFD ok"},            // not UTF-8
  };
  for (const Case& c : cases)
    EXPECT_EQ(convert(std::string("00:00:01,000 --> 00:00:02,000\n") + c.line + "\n"), c.expected) << c.line;
}

TEST_F(SubtitleFiles, LinesOfOnlySpacesOrMarkupAreDropped) {
  EXPECT_EQ(convert("00:00:01,000 --> 00:00:02,000\nA\n&nbsp;\n<i></i>\n\n"
                    "00:00:05,000 --> 00:00:06,000\n&nbsp;\n<br>\nB\n"),
            "A\n\nB");
}

// A line that grows the one before is the same text however it grows: through markup and
// white space, and where the earlier line ended in a reference, a mark or bytes that the
// longer line completes (and so read differently there).
TEST_F(SubtitleFiles, AGrowingLineReadsAsItWouldAlone) {
  const struct {
    std::vector<std::string> lines;  // one cue each
    const char* text;
  } cases[] = {
      {{"Hello", "Hello<c> world</c>", "Hello<c> world</c> <i>again</i>"}, "Hello world again"},
      {{"Hello ", "Hello there"}, "Hello there"},
      {{"a&nbsp;", "a&nbsp;b"}, "a b"},
      {{"a &amp; b", "a &amp; b &lt;c&gt;"}, "a & b <c>"},
      {{"x &am", "x &amp; y"}, "x &am x & y"},
      {{"a <b", "a <b> c"}, "a <b a c"},
      {{"a {", "a {\\an8} c"}, "a { a c"},
      {{"\uAC00\xEA\xB0", "\uAC00\uAC00 x"}, "\uAC00\uFFFD \uAC00\uAC00 x"},
      {{"ok \xFF", "ok \xFF more"}, "ok \uFFFD more"},
  };
  for (const auto& c : cases) {
    std::string srt;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      srt += "00:00:0" + std::to_string(i + 1) + ",000 --> 00:00:0" + std::to_string(i + 2) + ",000\n" + c.lines[i] + "\n\n";
    EXPECT_EQ(convert(srt), c.text) << c.lines.back();
  }
}

TEST_F(SubtitleFiles, CueNumbers) {
  struct Case {
    const char* srt;
    const char* expected;
  };
  const Case cases[] = {
      {"0\n00:00:01,000 --> 00:00:02,000\nA\n\n1\n00:00:02,000 --> 00:00:03,000\nB\n", "A B"},
      {"5\n00:00:01,000 --> 00:00:02,000\nA\n\n6\n00:00:02,000 --> 00:00:03,000\nB\n", "A B"},
      // Numbering skips 2: the 3 is text.
      {"1\n00:00:01,000 --> 00:00:02,000\nA\n\n3\n00:00:02,000 --> 00:00:03,000\nB\n", "A 3 B"},
      // Only the line just above the next time line is a number.
      {"1\n00:00:01,000 --> 00:00:02,000\nA\n2\n\n2\n00:00:02,000 --> 00:00:03,000\nB\n", "A 2 B"},
      // The last cue has no next number.
      {"1\n00:00:01,000 --> 00:00:02,000\nA\n2\n", "A 2"},
      // Without a number above the first time line the base is 1.
      {"00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:02,000 --> 00:00:03,000\nB\n", "A B"},
      {"header\n 7 \n00:00:01,000 --> 00:00:02,000\nA\n 8 \n00:00:02,000 --> 00:00:03,000\nB\n", "A B"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.srt), c.expected) << c.srt;
}

TEST_F(SubtitleFiles, TimeLines) {
  struct Case {
    const char* srt;
    const char* expected;
  };
  const Case cases[] = {
      // Anything may follow the arrow; a full stop may stand for the comma.
      {"  00:00:01.000-->00:00:02.000 align:start position:0%\nA\n", "A"},
      {"100:00:01,000 --> 100:00:02,000\nA\n", "A"},
      // Not time lines: the lines before the first real one are never text.
      {"00:01,000 --> 00:00:02,000\nX\n00:00:01 --> 00:00:02\nY\n00:00:01,0000 --> 00:00:02,000\nZ\n", ""},
      {"x 00:00:01,000 --> 00:00:02,000\nX\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.srt), c.expected) << c.srt;
}

TEST_F(SubtitleFiles, LineEndsAndByteOrderMark) {
  EXPECT_EQ(convert("\xEF\xBB\xBF" "00:00:01,000 --> 00:00:02,000\r\nA\r\n\r\n00:00:05,000 --> 00:00:06,000\r\nB\r\n"),
            "A\n\nB");
  EXPECT_EQ(convert("00:00:01,000 --> 00:00:02,000\rA\r\r00:00:05,000 --> 00:00:06,000\rB"), "A\n\nB");
}

TEST_F(SubtitleFiles, Pauses) {
  struct Case {
    const char* name;
    const char* srt;
    const char* expected;
  };
  const Case cases[] = {
      {"grown line stays, new one opens the paragraph",
       "00:00:00,000 --> 00:00:01,000\nHello\n\n00:00:04,000 --> 00:00:05,000\nHello there\nNew line\n",
       "Hello there\n\nNew line"},
      {"no new line: the pause has no effect",
       "00:00:00,000 --> 00:00:01,000\nHello\n\n00:00:04,000 --> 00:00:05,000\nHello\n\n"
       "00:00:05,000 --> 00:00:06,000\nNext\n",
       "Hello Next"},
      // 2.014 - 0.014 falls short of 2.0 in binary fractions.
      {"exactly two seconds",
       "00:00:00,000 --> 00:00:00,014\nA\n\n00:00:02,014 --> 00:00:03,000\nB\n", "A\n\nB"},
      {"just under two seconds",
       "00:00:00,000 --> 00:00:00,014\nA\n\n00:00:02,013 --> 00:00:03,000\nB\n", "A B"},
      {"overlapping cues",
       "00:00:00,000 --> 00:00:09,000\nA\n\n00:00:01,000 --> 00:00:02,000\nB\n", "A B"},
      {"short fractions: 1.5 to 3.45 is no pause",
       "00:00:00,000 --> 00:00:01,5\nA\n\n00:00:03,45 --> 00:00:04,000\nB\n", "A B"},
      {"short fractions: 1.5 to 3.5 is one",
       "00:00:00,000 --> 00:00:01,5\nA\n\n00:00:03,5 --> 00:00:04,000\nB\n", "A\n\nB"},
      // The cue without a readable end never has a pause before it and keeps the
      // previous end (1.0) for the next cue.
      {"unreadable end time",
       "00:00:00,000 --> 00:00:01,000\nA\n\n00:00:09,000 --> later\nB\n\n00:00:03,000 --> 00:00:04,000\nC\n",
       "A B\n\nC"},
      {"pause at the first cue", "00:00:05,000 --> 00:00:06,000\nA\n", "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.srt), c.expected) << c.name;
}

TEST(Seconds, FractionIsFilledUpToMilliseconds) {
  EXPECT_DOUBLE_EQ(_secs("00", "00", "01", "5"), 1.5);
  EXPECT_DOUBLE_EQ(_secs("00", "00", "01", "05"), 1.05);
  EXPECT_DOUBLE_EQ(_secs("00", "00", "01", "123"), 1.123);
  EXPECT_DOUBLE_EQ(_secs("1", "02", "03", "004"), 3723.004);
  EXPECT_DOUBLE_EQ(_secs("100", "00", "00", "0"), 360000.0);
}

// ---- paragraphs ----

TEST(Flow, MarkersAndJoining) {
  EXPECT_EQ(_flow({}), "");
  EXPECT_EQ(_flow({std::nullopt, "a", "b", std::nullopt, std::nullopt, "c", std::nullopt}), "a b\n\nc");
}

TEST(Flow, LongParagraphsCloseAtASentenceEndCountedInCodePoints) {
  const std::string a100 = repeat("a", 100);
  const std::string ga100 = repeat("가", 100);  // 300 bytes
  struct Case {
    const char* name;
    std::vector<TextEntry> entries;
    std::vector<std::size_t> paragraph_lengths;  // in code points
  };
  const Case cases[] = {
      {"three lines without sentence ends, then one with", {a100, a100, a100, repeat("a", 100) + ".", "next"},
       {404, 4}},
      {"303 with a full stop is not yet long", {repeat("a", 302) + ".", repeat("b", 15), "c?", "d"}, {322, 1}},
      {"Hangul counts by code point, not byte", {ga100 + ".", ga100 + "。", "다음"}, {206}},
      {"the ellipsis and the ideographic full stop end sentences",
       {repeat("가", 319) + "\u2026", repeat("나", 319) + "\u3002", "끝"}, {320, 320, 1}},
      // 가 is EA B0 80 and 。 is E3 80 82: a byte-wise test would take it for an ending.
      {"a syllable sharing a trailing byte is no sentence end", {repeat("가", 320), "끝"}, {322}},
      {"no sentence end: one paragraph", {ga100, ga100, ga100, ga100}, {403}},
  };
  for (const Case& c : cases) {
    const std::string text = _flow(c.entries);
    std::vector<std::size_t> lengths;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
      if (pos == text.size() || text.compare(pos, 2, "\n\n") == 0) {
        lengths.push_back(count);
        count = 0;
        ++pos;
      } else if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
        ++count;
      }
    }
    EXPECT_EQ(lengths, c.paragraph_lengths) << c.name;
  }
}

// ---- the text file ----

TEST_F(SubtitleFiles, TextFileNames) {
  const char* const body = "1\n00:00:01,000 --> 00:00:02,000\nHi\n";
  struct Case {
    const char* srt;
    const char* txt;
  };
  const Case cases[] = {
      {"Title.ko.srt", "Title.txt"},       {"Title.en-US.srt", "Title.txt"},
      {"Clip.zh-Hans.srt", "Clip.txt"},    {"Clip.en-US-orig.srt", "Clip.txt"},
      {"Clip.ko-orig.srt", "Clip.txt"},    {"Title.srt", "Title.txt"},
      {"My.Video.srt", "My.Video.txt"},    {"Ep.1.srt", "Ep.1.txt"},
      {"Show.live_chat.srt", "Show.live_chat.txt"},
      {".ko.srt", ".ko.txt"},              {"제목 [abc].ko.srt", "제목 [abc].txt"},
  };
  for (const Case& c : cases) {
    const auto out = write_sub_text(write(c.srt, body));
    ASSERT_TRUE(out) << c.srt;
    EXPECT_EQ(*out, dir_ / from_utf8(c.txt)) << c.srt;
    EXPECT_TRUE(fs::is_regular_file(*out)) << c.srt;
  }
}

TEST_F(SubtitleFiles, TextFileIsUtf8WithBomAndPlatformLineEnds) {
#ifdef _WIN32
  const std::string line_end = "\r\n";
#else
  const std::string line_end = "\n";
#endif
  const fs::path srt = write("영상.ko.srt",
                             "1\n00:00:01,000 --> 00:00:02,000\n첫 문단\n\n2\n00:00:05,000 --> 00:00:06,000\n둘째\n");
  write("영상.txt", "an older, longer text that must be replaced whole");
  const auto out = write_sub_text(srt);
  ASSERT_TRUE(out);
  EXPECT_EQ(read_text(*out), "\xEF\xBB\xBF첫 문단" + line_end + line_end + "둘째");
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(files_in_folder(), 2);
}

TEST_F(SubtitleFiles, NoTextFileWhenThereIsNothingToWrite) {
  EXPECT_FALSE(write_sub_text(write("Empty.ko.srt", "no cues here\n")));
  EXPECT_FALSE(write_sub_text(write("Blank.srt", "1\n00:00:01,000 --> 00:00:02,000\n<i> </i>\n")));
  EXPECT_FALSE(write_sub_text(dir_ / "Missing.srt"));
  fs::create_directories(dir_ / "Folder.srt");
  EXPECT_FALSE(write_sub_text(dir_ / "Folder.srt"));
  EXPECT_FALSE(fs::exists(dir_ / "Empty.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "Blank.txt"));
}

TEST_F(SubtitleFiles, WriteFailureGivesNoResult) {
  const fs::path srt = write("Locked.srt", "00:00:01,000 --> 00:00:02,000\nHi\n");
  fs::create_directories(dir_ / "Locked.txt");  // a folder where the text file should go
  EXPECT_FALSE(write_sub_text(srt));
  EXPECT_TRUE(fs::is_directory(dir_ / "Locked.txt"));
  EXPECT_EQ(files_in_folder(), 2);
}

TEST_F(SubtitleFiles, SourceIsNeverOverwritten) {
  const std::string srt = "00:00:01,000 --> 00:00:02,000\nHi\n";
  const fs::path source = write("Notes.txt", srt);
  EXPECT_FALSE(write_sub_text(source));
  EXPECT_EQ(read_text(source), srt);
}

TEST_F(SubtitleFiles, HugeLinesDoNotExhaustTheStack) {
  const std::string huge = repeat("<", 200000) + repeat(" ", 200000) + repeat("{\\", 100000);
  const std::string text = convert("00:00:01,000" + repeat(" ", 500000) + "--> 00:00:02,000" + repeat(" ", 500000) +
                                   "\n" + huge + "\n");
  EXPECT_EQ(text.size(), 200000u + 1 + 200000u);
}

}  // namespace
}  // namespace dabori
