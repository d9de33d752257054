/*
 * Checks how a Job turns the engine's output lines into the record that is shown to the page.
 * Lines go in through feed(), which recognises tagged lines (@D@, @P@, @F@, @N@) as well as
 * certain plain messages. Tests then look at the result as a JobFields snapshot from read(), as
 * JSON from as_dict(), or as text from record_text(). Feeding accumulates, so several tests depend
 * on the order of their lines, and a later check may rest on fields set by an earlier feed. Where
 * cases must not influence each other, a new job is made for each one.
 */
#include <set>

#include "engine_fixture.h"

namespace dabori::test {
namespace {

// A download progress line as the engine writes it from the template.
std::string dl(std::string status, std::string got, std::string tot, std::string est,
               std::string speed = "NA", std::string eta = "NA", std::string frag = "NA",
               std::string frags = "NA", std::string index = "NA", std::string count = "NA",
               std::string title = "NA") {
  // The tag and the eleven fields make twelve pieces split by \x1f. The title comes last, so
  // separators inside it can be told from those between fields.
  std::string line = "@D@";
  for (const std::string& field :
       {status, got, tot, est, speed, eta, frag, frags, index, count, title})
    (line += '\x1f') += field;
  return line + "\n";
}

// The whole text has to be a number: "12abc" and " 5" give 0, not 12 or 5. A value too large for a
// double (1e999) also gives 0, as do "nan" and "inf", so callers get a finite number. One leading
// plus is accepted, but not "+-1".
TEST(Num, ReadsDecimalsAndZeroForAnythingElse) {
  const std::pair<const char*, double> cases[] = {
      {"12.5", 12.5}, {"-3", -3},    {"1e3", 1000}, {"+2", 2},   {"0.25e-1", 0.025},
      {"NA", 0},      {"", 0},       {"abc", 0},    {"12abc", 0}, {" 5", 0},
      {"nan", 0},     {"inf", 0},    {"1e999", 0},  {"+-1", 0},  {"+", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(_num(text), value) << text;
}

// GoogleTest builds a new fixture object for each test, so the job starts untouched every time,
// but within one test it keeps what earlier lines did.
class JobTest : public EngineTest {
 protected:
  // The initializer reads home from the base class, which is constructed before this member.
  std::shared_ptr<Job> job = make_job({{"mode", "video"}, {"outdir", to_utf8(home.root / "out")}},
                                      "https://youtu.be/abc");
  // Returns a snapshot after the last line. A second call continues on the same job, so fields
  // that the new lines leave alone still hold their earlier values.
  JobFields fed(std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) job->feed(line);
    return job->read();
  }
};

TEST_F(JobTest, FreshRecord) {
  // Options are given out of order and include cookies, so the check on "opts" below shows both
  // the fixed order and the filtering.
  const auto j = std::make_shared<Job>(
      "https://youtu.be/abc",
      std::make_shared<const Json>(Json{{"cookies", "firefox"}, {"outdir", "/x"}, {"mode", "subs"}}));
  const Json record = j->as_dict();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // Order is compared as well as names, so a field added to, moved in or dropped from the record
  // has to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "state", "phase", "title", "percent",
                                            "speed", "eta", "downloaded", "total", "item", "items",
                                            "files", "error", "warning", "created", "opts", "size", "held",
                                            "height", "stage", "step", "wants", "subtitle_language", "remedies"}));
  EXPECT_EQ(record["state"], "queued");
  EXPECT_EQ(record["phase"], "대기 중");
  // Until a title is learned from the output, the URL stands in for it.
  EXPECT_EQ(record["title"], "https://youtu.be/abc");
  EXPECT_EQ(record["percent"], 0.0);
  EXPECT_TRUE(record["eta"].is_null());
  EXPECT_EQ(record["files"], Json::array());
  EXPECT_EQ(record["size"], 0);
  EXPECT_EQ(record["stage"], "queued");
  EXPECT_EQ(record["step"], "");
  EXPECT_EQ(record["wants"], (Json{{"video", false}, {"subtitles", true}, {"audio", false}}));
  EXPECT_EQ(record["subtitle_language"], "");
  EXPECT_EQ(record["remedies"], Json::array());
  // 1.6e9 seconds after the 1970 epoch falls in September 2020, so an unset time or one counted
  // from system start fails here.
  EXPECT_GT(record["created"].get<double>(), 1.6e9);
  // Exactly these four, in this order; a missing one is null and cookies never show.
  EXPECT_EQ(record["opts"].dump(), R"({"mode":"subs","quality":null,"outdir":"/x","audio_format":null})");
}

// The text the server sends is the record itself; a finished job keeps it only for as
// long as nothing in the record changes.
TEST_F(JobTest, RecordTextIsTheRecordAndNeverStale) {
  // A lone \xff is not valid UTF-8, so building the text must also cope with a title that holds
  // broken bytes.
  job->feed(dl("downloading", "500", "1000", "NA", "2048.5", "7", "NA", "NA", "NA", "NA", "제목 \xff"));
  // Holding this pointer keeps the old text for the comparison below; feeding the job further must
  // not alter a text already handed out.
  const auto running = job->record_text();
  EXPECT_EQ(*running, serialize_json(job->as_dict()));
  job->feed(dl("downloading", "600", "1000", "NA", "2048.5", "6"));
  EXPECT_EQ(*job->record_text(), serialize_json(job->as_dict()));
  EXPECT_NE(*job->record_text(), *running);

  job->settle(JobState::done, "완료");
  const auto done = job->record_text();
  EXPECT_EQ(*done, serialize_json(job->as_dict()));
  // Compares the pointers, not the strings: the second call has to return the very same object.
  EXPECT_EQ(job->record_text(), done);  // kept, not built again
  // The job's thread still clears speed and time left after the end.
  job->update([](JobFields& f) {
    f.speed = 0;
    f.eta.reset();
  });
  // The text kept since settle() must be dropped by this update. The two texts can differ only
  // because settle() left speed or time left in the record.
  const auto cleared = job->record_text();
  EXPECT_EQ(*cleared, serialize_json(job->as_dict()));
  EXPECT_NE(*cleared, *done);
}

// Twelve hex digits carry 48 bits. Fifty ids form 1225 pairs, so if ids are drawn evenly from 2^48
// values, a chance repeat is practically ruled out.
TEST_F(JobTest, IdsAreTwelveLowerHexDigitsAndFresh) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const std::string id = make_job({})->id;
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST_F(JobTest, OptionsOfAnyShapeNeverThrow) {
  // A number as mode does not fall back to the default: it yields {false, false}. An object as
  // mode yields the same {true, false} as options without a mode.
  const std::pair<Json, ModeWants> cases[] = {
      {Json::array({1, 2}), {true, false}},  // not a record: every key at its default
      {Json("subs"), {true, false}},
      {Json(), {true, false}},
      {Json{{"mode", 3}, {"quality", {1}}, {"outdir", 5}}, {false, false}},
      {Json{{"mode", {{"a", 1}}}}, {true, false}},
  };
  for (const auto& [opts, wants] : cases) {
    const auto j = make_job(opts);
    EXPECT_NO_THROW(j->as_dict()) << opts.dump();
    EXPECT_EQ(j->wants(), wants) << opts.dump();
    // A relative name in this message is joined to the output folder, so this feed makes the job
    // use "outdir" even when it is a number or absent.
    EXPECT_NO_THROW(j->feed("[download] x.mp4 has already been downloaded\n"));
  }
  // A null options pointer is accepted as well, apart from a JSON null inside a valid pointer.
  EXPECT_NO_THROW(Job("u", nullptr).as_dict());
}

TEST_F(JobTest, PercentRoundedToOneDecimal) {
  // 1 of 3 is 33.333..., which the record shows as 33.3.
  fed({dl("downloading", "1", "3", "NA")});
  EXPECT_EQ(job->as_dict()["percent"], 33.3);
}

TEST_F(JobTest, DownloadLine) {
  // Total missing: the estimate stands in.
  auto d = fed({dl("downloading", "500", "NA", "1000", "2048.5", "7.9")});
  // 500 of the estimated 1000 is 50. The time left of 7.9 is cut to 7, not rounded to 8.
  EXPECT_DOUBLE_EQ(d.percent, 50);
  EXPECT_EQ(d.total, 1000);
  EXPECT_EQ(d.downloaded, 500);
  EXPECT_DOUBLE_EQ(d.speed, 2048.5);
  EXPECT_EQ(d.eta, 7);
  EXPECT_EQ(d.phase, "받는 중");
  EXPECT_EQ(d.title, "https://youtu.be/abc");

  // No sizes: fragments count; no fragments either: the percentage stays, the rest moves on.
  d = fed({dl("downloading", "NA", "NA", "NA", "10", "NA", "3", "10")});
  // Fragment 3 of 10 gives 30. The total learned from the earlier line goes back to 0 rather than
  // lingering beside a percentage it no longer explains.
  EXPECT_DOUBLE_EQ(d.percent, 30);
  EXPECT_EQ(d.total, 0);
  EXPECT_FALSE(d.eta) << "a missing time left clears the earlier one";
  d = fed({dl("downloading", "NA", "NA", "NA", "99", "4")});
  EXPECT_DOUBLE_EQ(d.percent, 30);
  EXPECT_DOUBLE_EQ(d.speed, 99);
  EXPECT_EQ(d.eta, 4);

  // More than the total never reads as 100.
  d = fed({dl("downloading", "1500.7", "1000", "NA")});
  // 1500.7 of 1000 would be 150 percent; it is held at 99.9, while the byte count itself is not
  // capped and only loses its fraction.
  EXPECT_DOUBLE_EQ(d.percent, 99.9);
  EXPECT_EQ(d.downloaded, 1500);

  // The speed of 5000 and the 3 seconds left on a "finished" line are ignored, since the download
  // they describe is over.
  d = fed({dl("finished", "1000", "1000", "NA", "5000", "3")});
  EXPECT_EQ(d.phase, "처리 중");
  EXPECT_EQ(d.speed, 0);
  EXPECT_FALSE(d.eta);
}

TEST_F(JobTest, DownloadLineTitleAndPlaylist) {
  auto d = fed({dl("downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "3", "12", "첫 영상: 한글")});
  EXPECT_EQ(d.title, "첫 영상: 한글");
  EXPECT_EQ(d.item, 3);
  EXPECT_EQ(d.items, 12);
  // Playlist position follows the same rule as the title: NA for index and count leaves item at 3.
  d = fed({dl("downloading", "1", "2", "NA")});
  EXPECT_EQ(d.title, "첫 영상: 한글") << "NA keeps the title";
  EXPECT_EQ(d.item, 3);
  // The literal is split because a hex escape takes every hex digit that follows: "\x1fb" would be
  // read as one escape, not a separator and a "b".
  d = fed({dl("downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "a\x1f" "b\x1f")});
  EXPECT_EQ(d.title, "a\x1f" "b\x1f") << "separators inside the title are kept";
}

TEST_F(JobTest, TitlesAreCutToTheirBound) {
  std::string long_title;
  for (int i = 0; i < 20000; ++i) long_title += "가a";
  // The bound counts code points, not bytes. Each "가a" pair is 2 code points in 3 + 1 = 4 bytes,
  // so 300 code points are 150 pairs, or 600 bytes.
  const std::string kept = long_title.substr(0, MAX_TITLE_CHARS / 2 * 4);  // 300 code points
  auto d = fed({dl("downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", long_title)});
  EXPECT_EQ(d.title, kept);
  const auto j = make_job({});
  // A title taken from a subtitle's file name has to obey the same bound as one from a progress
  // line.
  j->feed("[info] Writing video subtitles to: /out/" + long_title + ".ko.vtt\n");
  EXPECT_EQ(j->read().title, kept);
  // A short one stays whole, its last character included.
  d = fed({dl("downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "제목가")});
  EXPECT_EQ(d.title, "제목가");
}

TEST_F(JobTest, DownloadLineOutOfRangeNumbersAreHarmless) {
  auto d = fed({dl("downloading", "1e300", "1e-300", "NA", "1e300", "1e300", "NA", "NA", "-1e300", "1e300")});
  // 1e300 / 1e-300 overflows to infinity and must still end at the 99.9 cap.
  EXPECT_DOUBLE_EQ(d.percent, 99.9);
  // Converting a double outside the integer's range is undefined behaviour in C++, so values must
  // be limited first. Only the sign is checked, not the exact limit.
  EXPECT_GT(d.downloaded, 0);
  EXPECT_GT(*d.eta, 0);
  EXPECT_LT(d.item, 0);
}

TEST_F(JobTest, ShortDownloadLineChangesNothing) {
  const Json before = job->as_dict();
  std::string line = dl("downloading", "5", "10", "NA", "1", "1", "NA", "NA", "1", "2", "T");
  // Cuts the title together with its separator. The other fields are valid, so any change in the
  // record would mean the line was applied in part.
  line.erase(line.rfind('\x1f'));  // 11 pieces
  job->feed(line);
  job->feed("@D@");
  EXPECT_EQ(job->as_dict(), before);
  // A malformed line that carries the tag is still not treated as ordinary output, so it stays out
  // of the log.
  EXPECT_TRUE(job->read().log.empty());
}

// An unknown step name gets the general phase text. A "finished" step, or a line without a name,
// leaves the phase of a fresh job as it was. Literals are split before "F" and "f", which would
// otherwise join the hex escape.
TEST_F(JobTest, PostProcessingLine) {
  const struct {
    std::string line, phase;
  } cases[] = {
      {"@P@\x1fstarted\x1f" "FFmpegMerger", "영상·음성 합치는 중"},
      {"@P@\x1fstarted\x1f" "FixupM3u8\r\n", "파일 손보는 중"},
      {"@P@\x1fstarted\x1f" "SomethingNew", "처리 중"},
      {"@P@\x1f" "finished\x1f" "FFmpegMerger", "대기 중"},
      {"@P@\x1fstarted", "대기 중"},
  };
  for (const auto& c : cases) {
    const auto j = make_job({});
    j->feed(c.line);
    EXPECT_EQ(j->read().phase, c.phase) << c.line;
    EXPECT_TRUE(j->read().log.empty());
  }
}

// A running job's stage and step follow its output, line by line: the subtitle, its
// download, post-processing, then the next item's download.
TEST_F(JobTest, StageAndStepOfARunningJobFollowTheOutput) {
  // Sets the state directly, without starting the engine; a job still queued would report the
  // "queued" stage.
  job->update([](JobFields& f) { f.state = JobState::running; });
  const struct {
    std::string line;
    const char* stage;
    const char* step;
  } steps[] = {
      {"[info] Writing video subtitles to: /out/T.ko.vtt", "running", "subtitles"},
      {dl("downloading", "10", "100", "NA"), "running", "downloading"},
      {dl("finished", "100", "100", "NA"), "postprocessing", "processing"},
      {"@P@\x1fstarted\x1f" "FFmpegMerger", "postprocessing", "processing"},
      {"unrelated output", "postprocessing", "processing"},
      {dl("downloading", "1", "100", "NA", "NA", "NA", "NA", "NA", "2", "3"), "running", "downloading"},
  };
  // Order matters, because one job takes all the lines: unrelated output keeps the stage before
  // it, and the download of item 2 of 3 moves the job back from postprocessing to running.
  for (const auto& s : steps) {
    job->feed(s.line);
    const Json record = job->as_dict();
    EXPECT_EQ(record["stage"], s.stage) << s.line;
    EXPECT_EQ(record["step"], s.step) << s.line;
  }
  job->settle(JobState::done, "완료");
  EXPECT_EQ(job->as_dict()["stage"], "done");
  EXPECT_EQ(job->as_dict()["step"], "") << "a step belongs to a running job";
}

// The record names the language of the subtitle it keeps, as the page shows it.
TEST_F(JobTest, SubtitleLanguageOfTheFirstSrt) {
  const struct {
    std::vector<std::string> files;
    const char* language;
  } cases[] = {
      {{"/out/T.mp4", "/out/T.en-US.srt"}, "en"},
      {{"/out/T.KO.srt", "/out/T.en.srt"}, "ko"},
      {{"/out/T.zh-Hans.srt"}, "zh"},
      {{"/out/T.ko.vtt", "/out/T.txt"}, ""},
      {{"/out/My.Video.srt"}, ""},
      {{"/out/ko.srt"}, "ko"},
  };
  for (const auto& c : cases) {
    job->update([&](JobFields& f) { f.files = c.files; });
    EXPECT_EQ(job->as_dict()["subtitle_language"], c.language) << c.files.back();
  }
}

TEST_F(JobTest, FinalFileLineListsEachPathOnce) {
  // Blanks and line ends around the path are trimmed before comparing, so the second line repeats
  // the first. The third has no path left and adds nothing.
  const auto d = fed({"@F@/out/제목.mp4\n", "@F@  /out/제목.mp4 \r\n", "@F@   \n", "@F@/out/b.mp4"});
  EXPECT_EQ(d.files, (std::vector<std::string>{"/out/제목.mp4", "/out/b.mp4"}));
  EXPECT_TRUE(d.log.empty());
}

// The name and height the engine chose before it writes; a relative name is in the folder.
TEST_F(JobTest, OutputNameLine) {
  const std::string US = "\x1f";
  const fs::path out = home.root / "out";
  const std::string title = to_utf8(out / from_utf8("제목.mp4"));
  const std::string a = to_utf8(out / "a.mp4"), b = to_utf8(out / "b.mp4");
  // The name is the last piece, so a separator inside it belongs to the name, as with titles.
  const std::string with_sep = to_utf8(out / "a") + US + "b.mp4";
  const struct {
    std::vector<std::string> lines;
    std::string output;
    long long height;
  } cases[] = {
      {{"@N@" + US + "720" + US + title + "\n"}, title, 720},
      {{"@N@" + US + "NA" + US + with_sep}, with_sep, 0},
      {{"@N@" + US + "360" + US + a, "@N@" + US + "480" + US + b}, b, 480},
      {{"@N@" + US + "1080" + US + "sub/제목.mp4"}, to_utf8(out / "sub" / from_utf8("제목.mp4")), 1080},
      {{"@N@" + US + "720" + US + "   "}, "", 0},
      {{"@N@" + US + "720"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const auto fresh = make_job({{"mode", "video"}, {"outdir", to_utf8(out)}}, "https://v.test/a");
    for (const std::string& line : c.lines) fresh->feed(line);
    const JobFields d = fresh->read();
    // Comparing as paths, not strings, lets "sub/제목.mp4" match on Windows too, where either slash
    // separates folders.
    EXPECT_EQ(from_utf8(d.output), from_utf8(c.output));
    EXPECT_EQ(d.height, c.height);
    EXPECT_TRUE(d.log.empty());
  }
}

TEST_F(JobTest, LogKeepsTheLastFortyUntaggedLines) {
  // Lines that are empty once their line end is removed do not take up a place in the log.
  job->feed("\r\n");
  job->feed("");
  for (int i = 1; i <= 41; ++i) {
    job->feed("line " + std::to_string(i) + "\n");
    job->feed(dl("downloading", "1", "2", "NA"));
  }
  const auto d = job->read();
  ASSERT_EQ(d.log.size(), 40u);
  EXPECT_EQ(d.log.front(), "line 2");
  EXPECT_EQ(d.log.back(), "line 41");
}

// The title is the file name without its extension and language tag. "Video" and "x-US" do not
// read as tags and stay. When removing the tag would leave nothing, as in ".ko.vtt" and "ko.vtt",
// it is kept.
TEST_F(JobTest, SubtitleLineGivesFileAndTitle) {
  const struct {
    std::string path, title;
  } cases[] = {
      {"/out/My Clip.ko.vtt", "My Clip"},
      {"/out/My Clip.en-US.vtt", "My Clip"},
      {"/out/My Clip.en-GB.srt", "My Clip"},
      {"/out/My Clip.ko-orig.vtt", "My Clip"},
      {"/out/My Clip.kor.vtt", "My Clip"},  // three letters, as subtitle.h reads tags
      {"/out/My Clip.en-US-orig.vtt", "My Clip"},
      {"/out/My Clip.Video.vtt", "My Clip.Video"},
      {"/out/한글 제목.ko.vtt", "한글 제목"},
      {"/out/한글.제목.vtt", "한글.제목"},
      {"/out/제목.x-US.vtt", "제목.x-US"},
      {"/out/.ko.vtt", ".ko"},
      {"/out/ko.vtt", "ko"},
  };
  for (const auto& c : cases) {
    // Needs a new job per case, since a title already learned would not be replaced.
    const auto j = make_job({});
    j->feed("[info] Writing video subtitles to:   " + c.path + "  \r\n");
    const auto d = j->read();
    EXPECT_EQ(d.title, c.title) << c.path;
    EXPECT_EQ(d.files, std::vector<std::string>{c.path});
    EXPECT_EQ(d.phase, "자막 받는 중");
    EXPECT_EQ(d.log.size(), 1u) << "a subtitle line also enters the log";
  }
  // A learned title stays.
  auto d = fed({dl("downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "Real"),
                "[info] Writing video subtitles to: /out/Other.ko.vtt"});
  EXPECT_EQ(d.title, "Real");
  // The one file is Other.ko.vtt from the feed above.
  EXPECT_EQ(fed({"[info] Writing video subtitles to:   "}).files.size(), 1u) << "no path, no file";
}

TEST_F(JobTest, AlreadyDownloadedLine) {
  auto d = fed({"[download] 받은 영상 1.mp4 has already been downloaded\n"});
  EXPECT_TRUE(d.skipped);
  EXPECT_EQ(d.files, std::vector<std::string>{to_utf8(home.root / "out" / from_utf8("받은 영상 1.mp4"))});
#ifdef _WIN32
  // "/abs/x.mp4" has no drive on Windows, so it is not an absolute path there and would be joined
  // to the output folder.
  const std::string absolute = "C:\\abs\\x.mp4";
#else
  const std::string absolute = "/abs/x.mp4";
#endif
  // Text after the phrase is allowed. Both lines name the same path, so it is listed once beside
  // the earlier file, making two files, while the log takes all three lines.
  d = fed({"[download]  " + absolute + "   has already been downloaded and merged\n",
           "[download] " + absolute + " has already been downloaded"});
  EXPECT_EQ(d.files.back(), absolute);
  EXPECT_EQ(d.files.size(), 2u);
  EXPECT_EQ(d.log.size(), 3u);

  const auto defaulted = make_job({});
  defaulted->feed("[download] a.mp4 has already been downloaded");
  EXPECT_EQ(defaulted->read().files, std::vector<std::string>{to_utf8(default_outdir() / "a.mp4")});
  // These miss the form in turn: no blank after the tag, no file name, no tag.
  for (const char* not_one : {"[download]x.mp4 has already been downloaded",
                              "[download]  has already been downloaded", "x.mp4 has already been downloaded"}) {
    const auto j = make_job({});
    j->feed(not_one);
    EXPECT_FALSE(j->read().skipped) << not_one;
  }
}

TEST_F(JobTest, ErrorLinesAreCollectedUpToALimit) {
  // Text up to and including the first "ERROR: " is dropped, so a second "ERROR:" later in the
  // line stays. Trailing blanks go, and messages are joined by a newline.
  auto d = fed({"[youtube] abc: ERROR: first  \n", "ERROR: [generic] second ERROR: third",
                "@F@/x ERROR: tagged lines never count", "no error here"});
  EXPECT_EQ(d.error, "first\n[generic] second ERROR: third");

  // The limit counts characters, not bytes: 400 Korean characters leave room.
  const auto korean = make_job({});
  // Each of these characters takes 3 bytes, so the message is 1200 bytes but 400 characters.
  // Counted in bytes it would be beyond the point where the next test refuses more.
  std::string hangul;
  for (int i = 0; i < 400; ++i) hangul += "가";
  korean->feed("ERROR: " + hangul);
  korean->feed("ERROR: more");
  EXPECT_TRUE(korean->read().error.ends_with("\nmore"));

  const auto full = make_job({});
  // The limit is checked before a message is added, and the message is never cut: at 899
  // characters the next one still enters whole, making 899 + 1 + 50 = 950, and then "never" is
  // refused.
  full->feed("ERROR: " + std::string(899, 'a'));
  full->feed("ERROR: " + std::string(50, 'b'));
  full->feed("ERROR: never");
  EXPECT_EQ(full->read().error, std::string(899, 'a') + "\n" + std::string(50, 'b'));
  // A retry clears the error: the next run's lines count from nothing again.
  full->update([](JobFields& f) { f.error.clear(); });
  full->feed("ERROR: again");
  EXPECT_EQ(full->read().error, "again");
}

// A progress line's numbers, read as they are used, are the values the general reader
// gives, whatever their length and wherever the separators fall.
TEST_F(JobTest, ProgressNumbersReadAsTheGeneralReaderReadsThem) {
  for (const std::string text : {"0", "7", "2048.5", "12345678.123456", "123456789012345", "1234567890123456",
                                 "0.000001", ".5", "5.", "1.2.3", "1e3", "+4", "-2", "NA", "", " 1", "９"}) {
    job->feed(dl("downloading", "1", "2", "NA", text, "NA", "NA", "NA", "NA", "NA", "제목 " + text));
    const JobFields f = job->read();
    // Exact equality on purpose: EXPECT_DOUBLE_EQ would let the two readers differ in the last
    // bits.
    EXPECT_EQ(f.speed, _num(text)) << text;
    // With an empty text the title ends in a blank, which must survive: titles are not trimmed.
    EXPECT_EQ(f.title, "제목 " + text);
    job->feed(dl("downloading", text, "1000000000000", "NA", "1"));
    EXPECT_EQ(job->read().downloaded, static_cast<long long>(_num(text))) << text;
    // Near the line's start too, where fewer bytes come before the field.
    job->feed(dl("", text, "1000000000000", "NA", "1"));
    // Only 5 bytes precede the number here (the tag and two separators) against 16 with
    // "downloading", so a reader that looks at a block of bytes behind the field must not reach
    // before the line.
    EXPECT_EQ(job->read().downloaded, static_cast<long long>(_num(text))) << text;
  }
}

TEST_F(JobTest, VeryLongLinesAreHandled) {
  // About a million blanks per run. Matching that recurses for each character, as some std::regex
  // implementations do, can exhaust the stack on such a line.
  const std::string blanks(1 << 20, ' ');
  // Starts like an "already downloaded" message but never has its closing phrase, so the search
  // runs through the whole line and must find no match.
  job->feed("[download]" + blanks + "x" + blanks + "y");
  // Also shows that the subtitle phrase is recognised without "[info]" before it.
  job->feed("Writing video subtitles to:" + blanks + "/out/a.ko.vtt" + blanks);
  const auto d = job->read();
  EXPECT_FALSE(d.skipped);
  EXPECT_EQ(d.files, std::vector<std::string>{"/out/a.ko.vtt"});
}

}  // namespace
}  // namespace dabori::test
