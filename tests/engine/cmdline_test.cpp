#include <algorithm>

#include "base/failure.h"
#include "engine_fixture.h"

namespace dabori::test {
namespace {

using Args = std::vector<std::string>;

bool has(const Args& args, const std::string& text) {
  return std::find(args.begin(), args.end(), text) != args.end();
}

// Gives -1 when the text is absent; the order checks below rely on that being smaller than any
// real position.
std::ptrdiff_t index_of(const Args& args, const std::string& text) {
  const auto it = std::find(args.begin(), args.end(), text);
  return it == args.end() ? -1 : it - args.begin();
}

// The text right after the first occurrence of an option, or "" when it is missing.
std::string value_of(const Args& args, const std::string& option) {
  // An option at the very end has no value and gives "" as well. The tables use "" for an option
  // that must be absent.
  const auto at = index_of(args, option);
  return at < 0 || at + 1 >= std::ssize(args) ? "" : args[at + 1];
}

const std::string ALL_CODECS =
    "bv*[vcodec^=avc1]+ba[acodec^=mp4a]/bv*[vcodec^=avc1]+ba/bv*[vcodec^=vp9]+ba/bv*+ba/b/b";
// Each choice carries the limit except the last, so a video that has nothing at 1080 or below is
// still received instead of failing.
const std::string CAP_1080 =
    "bv*[height<=1080][vcodec^=avc1]+ba[acodec^=mp4a]/bv*[height<=1080][vcodec^=avc1]+ba/"
    "bv*[height<=1080][vcodec^=vp9]+ba/bv*[height<=1080]+ba/b[height<=1080]/b";

TEST(BuildFormat, CapsOnlyARunOfDigits) {
  // Text and whole number give the same limit. "1080p" has a letter, "-720" a sign and 1080.5 a
  // point, so none of them is a plain run of digits and no limit applies. The last row passes an
  // array in place of the whole options object.
  const struct {
    Json opts;
    std::string expected;
  } cases[] = {
      {{{"quality", "1080"}}, CAP_1080},
      {{{"quality", 1080}}, CAP_1080},
      {{{"quality", "best"}}, ALL_CODECS},
      {{{"quality", "1080p"}}, ALL_CODECS},
      {{{"quality", ""}}, ALL_CODECS},
      {{{"quality", "-720"}}, ALL_CODECS},
      {Json::object(), ALL_CODECS},
      // Values of the wrong type are read leniently, never thrown at.
      {{{"quality", 1080.5}}, ALL_CODECS},
      {{{"quality", true}}, ALL_CODECS},
      {{{"quality", nullptr}}, ALL_CODECS},
      {{{"quality", Json::array({1080})}}, ALL_CODECS},
      {{{"quality", {{"h", 1080}}}}, ALL_CODECS},
      {Json::array(), ALL_CODECS},
  };
  for (const auto& c : cases) EXPECT_EQ(build_format(c.opts), c.expected) << c.opts.dump();
}

TEST(Templates, FieldsInTheParsersOrder) {
  // The word before the first colon tells yt-dlp when to print; the line itself starts with the
  // tag @D@. Eleven fields follow, split by the control character 0x1f, with the title last. In
  // these literals each \x1f is followed by '%', which is no hex digit and so cannot be drawn into
  // the escape.
  EXPECT_EQ(TMPL_DL,
            "download:@D@\x1f%(progress.status)s\x1f%(progress.downloaded_bytes)s"
            "\x1f%(progress.total_bytes)s\x1f%(progress.total_bytes_estimate)s"
            "\x1f%(progress.speed)s\x1f%(progress.eta)s\x1f%(progress.fragment_index)s"
            "\x1f%(progress.fragment_count)s\x1f%(info.playlist_index)s\x1f%(info.n_entries)s"
            "\x1f%(info.title)s");
  EXPECT_EQ(TMPL_PP, "postprocess:@P@\x1f%(progress.status)s\x1f%(progress.postprocessor)s");
  EXPECT_EQ(TMPL_FILE, "after_move:@F@%(filepath)s");
  EXPECT_EQ(TMPL_NAME, "video:@N@\x1f%(height)s\x1f%(filename)s");
}

class BuildArgs : public EngineTest {
 protected:
  void SetUp() override { engine = to_utf8(install_tool(YTDLP_NAME)); }
  // Starts from a folder inside the temporary home, so the folder build_args creates stays there.
  // An outdir in extra replaces it.
  Json opts_with(const Json& extra) {
    Json opts = {{"outdir", to_utf8(home.root / "out")}};
    opts.update(extra);
    return opts;
  }
  std::string engine;
};

TEST_F(BuildArgs, FixedPartInOrder) {
  const std::string outdir = to_utf8(home.root / "out");
  const Args args = build_args(home.folders, "https://youtu.be/x", {{"outdir", outdir}});
  // "%(title).200B" cuts the title to 200 bytes, not letters: a Korean letter takes 3 bytes in
  // UTF-8, so 66 of them fit. The '?' in the live filter lets a video pass whose live_status is
  // unknown.
  const Args fixed = {
      engine, "--encoding", "utf-8", "--newline", "--no-colors", "--no-warnings",
      "--ignore-config", "--progress", "--progress-template", TMPL_DL, "--progress-template",
      TMPL_PP, "--print", TMPL_FILE, "--no-quiet", "--paths", outdir, "-o", "%(title).200B.%(ext)s",
      "--windows-filenames", "--trim-filenames", "120", "--no-overwrites", "--continue",
      "--no-mtime", "--no-playlist", "--retries", "10", "--fragment-retries", "10", "--concurrent-fragments",
      "4", "--match-filters", "!is_live & live_status!=?is_upcoming", "--ignore-errors"};
  // Stops the test on a short list, since the range taken below would run past its end.
  ASSERT_GE(args.size(), fixed.size());
  EXPECT_EQ(Args(args.begin(), args.begin() + std::ssize(fixed)), fixed);
  // The final files, and the name the engine gives its output before it writes it.
  EXPECT_EQ(std::count(args.begin(), args.end(), "--print"), 2);
  const auto name = std::find(args.begin(), args.end(), TMPL_NAME);
  ASSERT_NE(name, args.end());
  // There is an argument before it, as the list starts with the engine.
  EXPECT_EQ(*(name - 1), "--print");
  EXPECT_TRUE(fs::is_directory(home.root / "out"));
}

TEST_F(BuildArgs, ModeDecidesVideoAndSubtitleOptions) {
  // An unknown mode, such as "sound", "" or the number 7, asks for neither video nor subtitles and
  // still skips the download. An array is different: it counts as no mode at all, which means
  // video.
  const struct {
    Json mode;
    bool video, subs;
  } cases[] = {
      {"video", true, false}, {"video_subs", true, true}, {"subs", false, true},
      {"sound", false, false}, {"", false, false},        {7, false, false},
      {Json::array(), true, false},  // not a scalar: read as missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.dump());
    const Args args = build_args(home.folders, "u", opts_with({{"mode", c.mode}, {"quality", 720}}));
    // The selector is compared with what build_format gives for the same quality, so the exact
    // text is checked in one place above.
    EXPECT_EQ(value_of(args, "-f"), c.video ? build_format({{"quality", 720}}) : "");
    EXPECT_EQ(value_of(args, "--merge-output-format"), c.video ? "mp4" : "");
    EXPECT_EQ(has(args, "--skip-download"), !c.video);
    EXPECT_EQ(value_of(args, "--sub-langs"), c.subs ? "ko,ko-orig,ko-KR,en,en-orig,en-US,en-GB" : "");
    EXPECT_EQ(has(args, "--write-subs") && has(args, "--write-auto-subs"), c.subs);
    EXPECT_EQ(value_of(args, "--convert-subs"), c.subs ? "srt" : "");
    EXPECT_EQ(value_of(args, "--sleep-subtitles"), c.subs ? "1" : "");
  }
  EXPECT_TRUE(has(build_args(home.folders, "u", opts_with(Json::object())), "-f")) << "a missing mode means video";
}

// The sound alone, never capped: AAC as it came first; any other sound only where ffmpeg can
// convert it, and tags and cover art only with ffmpeg, which writes them.
TEST_F(BuildArgs, SoundOnlyTakesAacAsItCameAndConvertsOnlyWithFfmpeg) {
  const std::string AAC_ONLY = "ba[acodec^=mp4a]/ba[ext=m4a]";
  // The added choice takes any sound when there is no AAC, which needs ffmpeg to convert it.
  const std::string AAC_FIRST = AAC_ONLY + "/ba";
  const struct {
    bool ffmpeg;
    Json format;
    std::string selector, converted_to, quality;
  } cases[] = {
      {false, "m4a", AAC_ONLY, "", ""},
      {false, nullptr, AAC_ONLY, "", ""},
      {true, "m4a", AAC_FIRST, "m4a", ""},
      {true, "flac", AAC_FIRST, "m4a", ""},  // an unknown format reads as M4A
      {true, 3, AAC_FIRST, "m4a", ""},
      {true, "mp3", "ba", "mp3", "320K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.dump() + (c.ffmpeg ? " with ffmpeg" : " without ffmpeg"));
    // The tool stays installed for the rest of the loop, so the rows without ffmpeg have to come
    // first in the table.
    if (c.ffmpeg) install_tool(FFMPEG_NAME);
    const Args args =
        build_args(home.folders, "u", opts_with({{"mode", "audio"}, {"audio_format", c.format}, {"quality", 720}}));
    EXPECT_EQ(value_of(args, "-f"), c.selector);
    EXPECT_EQ(has(args, "--extract-audio"), c.ffmpeg);
    EXPECT_EQ(value_of(args, "--audio-format"), c.converted_to);
    EXPECT_EQ(value_of(args, "--audio-quality"), c.quality);
    EXPECT_EQ(has(args, "--embed-metadata") && has(args, "--embed-thumbnail"), c.ffmpeg);
    // Copies the uploader into the artist tag; the '|' with nothing after it gives an empty text
    // when the uploader is unknown.
    EXPECT_EQ(value_of(args, "--parse-metadata"), c.ffmpeg ? "%(uploader|)s:%(meta_artist)s" : "");
    for (const char* absent : {"--skip-download", "--merge-output-format", "--write-subs"}) EXPECT_FALSE(has(args, absent)) << absent;
    // A quality of 720 is passed, but a sound has no height to limit. The name template is exempt
    // because it prints the height as a field.
    EXPECT_TRUE(std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.find("height") != std::string::npos && a != TMPL_NAME; }));
  }
}

TEST_F(BuildArgs, Mp3WithoutFfmpegFailsBeforeTheEngineRunsAndNamesTheRepair) {
  try {
    build_args(home.folders, "u", opts_with({{"mode", "audio"}, {"audio_format", "mp3"}}));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), MP3_NEEDS_FFMPEG);
    // The buttons are found from the wording alone, so the message has to name the ffmpeg repair.
    EXPECT_EQ(remedies_named(e.what()), std::vector<std::string_view>{"ffmpeg"});
  }
  EXPECT_TRUE(fs::is_directory(home.root / "out")) << "the folder was checked first";
}

TEST_F(BuildArgs, CookiesPassUnchangedUnlessNone) {
  // "none", "", null and an absent value all mean no cookies. Another text goes through whole,
  // including the profile after the colon and its space, as a single argument.
  const struct {
    Json opts;
    std::string browser;
  } cases[] = {
      {Json::object(), ""},
      {{{"cookies", "none"}}, ""},
      {{{"cookies", ""}}, ""},
      {{{"cookies", nullptr}}, ""},
      {{{"cookies", "firefox"}}, "firefox"},
      {{{"cookies", "chrome:Profile 1"}}, "chrome:Profile 1"},
  };
  for (const auto& c : cases) {
    const Args args = build_args(home.folders, "u", opts_with(c.opts));
    EXPECT_EQ(value_of(args, "--cookies-from-browser"), c.browser) << c.opts.dump();
  }
}

TEST_F(BuildArgs, AKeptFileIsReplacedOnlyWhenAsked) {
  const struct {
    Json opts;
    bool replace;
  } cases[] = {
      {Json::object(), false},
      {{{"overwrite", false}}, false},
      {{{"overwrite", nullptr}}, false},
      {{{"overwrite", true}}, true},
  };
  for (const auto& c : cases) {
    const Args args = build_args(home.folders, "u", opts_with(c.opts));
    // Exactly one of the two options is present in each case, so the engine is not given both
    // orders at once.
    EXPECT_EQ(has(args, "--force-overwrites"), c.replace) << c.opts.dump();
    EXPECT_EQ(has(args, "--no-overwrites"), !c.replace) << c.opts.dump();
  }
}

TEST_F(BuildArgs, AChoiceOfAPlaylistsItemsGoesToTheEngineBeforeTheLink) {
  const Args chosen = build_args(home.folders, "https://v.test/list", opts_with({{"playlist_items", "1-3,7"}}));
  const std::ptrdiff_t at = index_of(chosen, "--playlist-items");
  // Ends the test when the option is absent; -1 must not reach the cast below.
  ASSERT_GE(at, 0);
  EXPECT_EQ(chosen[static_cast<std::size_t>(at) + 1], "1-3,7");
  // What follows "--" is read as a link, so an option placed after it would have no effect.
  EXPECT_LT(at, index_of(chosen, "--"));
  // Null and an empty text both mean the whole list, without the option.
  for (const Json& none : {Json(nullptr), Json("")}) {
    EXPECT_FALSE(has(build_args(home.folders, "u", opts_with({{"playlist_items", none}})), "--playlist-items"));
  }
}

TEST_F(BuildArgs, FfmpegLocationIsItsFolder) {
  EXPECT_FALSE(has(build_args(home.folders, "u", opts_with(Json::object())), "--ffmpeg-location"));
  install_tool(FFMPEG_NAME);
  // The option gets the folder that holds ffmpeg, not the path of the program.
  EXPECT_EQ(value_of(build_args(home.folders, "u", opts_with(Json::object())), "--ffmpeg-location"), to_utf8(home.folders.user_bin));
}

TEST_F(BuildArgs, OptionalPartsInOrderAndTheLinkLastBehindTheMarker) {
  install_tool(FFMPEG_NAME);
  // Two of these links look like options, and the last has spaces at both ends. Behind the marker
  // yt-dlp takes each one as a link, and it must arrive unchanged.
  for (const std::string url : {"https://youtu.be/x", "-f", "--exec=rm -rf /", " 영상 링크 "}) {
    const Args args = build_args(home.folders, url, opts_with({{"mode", "video_subs"}, {"cookies", "edge"}}));
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), url);
    // An absent option would enter as -1 after the position of --ignore-errors and break the
    // sorting, so this also proves that each part is there.
    const std::ptrdiff_t order[] = {index_of(args, "--ignore-errors"), index_of(args, "--ffmpeg-location"),
                                    index_of(args, "--merge-output-format"), index_of(args, "--write-subs"),
                                    index_of(args, "--cookies-from-browser"), std::ssize(args) - 2};
    EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order))) << url;
    EXPECT_EQ(std::count(args.begin(), args.end(), "--"), 1) << url;
  }
}

TEST_F(BuildArgs, DestinationFolder) {
  // Missing or empty: the default folder, created.
  for (const Json& opts : {Json::object(), Json{{"outdir", ""}}, Json{{"outdir", nullptr}}}) {
    // Removed before each case, so the folder found afterwards was made by that call.
    fs::remove_all(default_outdir());
    EXPECT_EQ(value_of(build_args(home.folders, "u", opts), "--paths"), to_utf8(default_outdir()));
    EXPECT_TRUE(fs::is_directory(default_outdir()));
  }
  // A Korean folder several levels deep is created and passed as UTF-8 text.
  const std::string korean = to_utf8(home.root) + "/받은 영상/새 폴더";
  EXPECT_EQ(value_of(build_args(home.folders, "u", {{"outdir", korean}}), "--paths"), korean);
  EXPECT_TRUE(fs::is_directory(from_utf8(korean)));
  // An existing folder is fine.
  EXPECT_NO_THROW(build_args(home.folders, "u", {{"outdir", korean}}));
}

TEST_F(BuildArgs, FolderThatCannotBeMade) {
  write_text(home.root / "a-file", "x");
  const std::string prefix = "저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\n";
  // The first path is itself a regular file, the second would lie below one; neither can become a
  // folder.
  for (const fs::path& bad : {home.root / "a-file", home.root / "a-file" / "sub"}) {
    try {
      build_args(home.folders, "u", {{"outdir", to_utf8(bad)}});
      ADD_FAILURE() << "no failure for " << bad;
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // The program's advice comes first and the system's reason after a blank line.
      EXPECT_TRUE(message.starts_with(prefix)) << message;
      EXPECT_GT(message.size(), prefix.size()) << "the file system's description follows";
    }
  }
}

// Built on the plain fixture, whose setup installs no engine.
TEST_F(EngineTest, MissingEngineIsReportedFirst) {
  write_text(home.root / "a-file", "x");
  const Json bad_folder = {{"outdir", to_utf8(home.root / "a-file" / "sub")}};
  // The second options would fail on their folder as well. The engine's message must still be the
  // one reported, so the engine is looked for before the folder is made.
  for (const Json& opts : {Json::object(), bad_folder}) {
    try {
      build_args(home.folders, "u", opts);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "엔진(yt-dlp)을 찾지 못했습니다. 프로그램을 다시 설치해 주세요.");
    }
  }
}

}  // namespace
}  // namespace dabori::test
