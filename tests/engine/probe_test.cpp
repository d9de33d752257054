// The media probe with an engine stand-in that prints prepared documents.
#include <sstream>

#include "base/failure.h"

#include "engine_fixture.h"

namespace dabori::test {
namespace {

// The same text is expected for a running broadcast and for an upcoming one, and it is compared in
// full, so any change to the probe's wording has to be made here too.
const std::string LIVE = "라이브 방송(또는 예정된 프리미어)입니다. 방송이 끝난 뒤 받아 주세요.";

class Probe : public EngineTest {
 protected:
  fs::path engine() const { return home.folders.user_bin / YTDLP_NAME; }
  // The stand-in prints out and err and records its arguments, one per line.
  void engine_prints(const std::string& out, const std::string& err = "", int code = 0) {
    // The arguments are recorded before anything is printed. Both streams are written before the
    // exit, so a nonzero code still comes with its full output.
    write_stand_in(engine(), Steps().write_args(to_utf8(args_file())).bytes(out).bytes(err, Stream::err).exit(code));
  }
  fs::path args_file() const { return home.root / "probe.args"; }
  // Takes the plain path: exit code 0, nothing on the error stream, default cookies and the first
  // page. Tests that need another code, link or page call engine_prints and fetch_info themselves.
  Json probe(const Json& doc) {
    engine_prints(doc.dump());
    return fetch_info(home.folders, "https://www.youtube.com/watch?v=abc");
  }
};

// The message of the decline a probe throws; empty when it throws none.
template <class Probe>
std::string failure_of(Probe probe) {
  // Only a Failure is caught, so any other exception escapes and fails the test. The kind is
  // checked with EXPECT, which lets the message still be returned and compared. The template
  // parameter hides the fixture of the same name inside this function.
  try {
    probe();
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), Failure::Kind::declined) << e.what();
    return e.what();
  }
  return "";
}

// The link here is "-U", which the engine would read as an option. The "--" before it ends the
// options, so it has to stay directly in front of the link even when cookie arguments are added.
TEST_F(Probe, ArgumentListEndsWithTheLink) {
  engine_prints("{}");
  // Order matters, as whole lists are compared. Index 0 is the program itself and index 12 is the
  // range after --playlist-items, which the paging cases below overwrite.
  const std::vector<std::string> common = {to_utf8(engine()), "-J", "--no-playlist", "--flat-playlist",
                                           "--no-warnings", "--encoding", "utf-8", "--no-colors", "--ignore-config",
                                           "--socket-timeout", "20", "--playlist-items", "1:100"};
  const auto args_of = [&](const std::string& cookies, long long from = 1) {
    fetch_info(home.folders, "-U", cookies, from);
    std::vector<std::string> args = {to_utf8(engine())};
    std::istringstream lines(read_text(args_file()));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
  };
  // Both "none" and an empty string mean no cookies, so neither may leave a --cookies-from-browser
  // behind.
  std::vector<std::string> plain = common;
  plain.insert(plain.end(), {"--", "-U"});
  EXPECT_EQ(args_of("none"), plain);
  EXPECT_EQ(args_of(""), plain);
  std::vector<std::string> with_cookies = common;
  with_cookies.insert(with_cookies.end(), {"--cookies-from-browser", "firefox", "--", "-U"});
  EXPECT_EQ(args_of("firefox"), with_cookies);

  // Each later page is four times what came before it.
  for (const auto& [from, items] : {std::pair<long long, const char*>{101, "101:500"}, {501, "501:2500"},
                                    {2501, "2501:12500"}, {100001, "100001:120000"}}) {
    // Starting at 101, 100 items came before, so the page holds 400 and ends at 500; starting at
    // 501 it holds 2000 and ends at 2500. The last pair shows the ceiling: 100000 items came
    // before, yet the page stops after 20000, at 120000.
    std::vector<std::string> paged = plain;
    paged[12] = items;
    EXPECT_EQ(args_of("none", from), paged) << from;
  }
}

TEST_F(Probe, VideoReply) {
  // Of these formats only the heights 1080 and 720 may be offered. The second 1080 is a repeat,
  // 2160 has no picture codec, 1440 does not name one, and the rest have a height that is zero,
  // null or absent. The status "was_live" marks a finished broadcast, which is accepted.
  const Json doc = {
      {"title", "제목"},
      {"channel", "채널"},
      {"duration", 212.5},
      {"thumbnail", "https://i.example/t.jpg"},
      {"live_status", "was_live"},
      {"formats",
       Json::array({{{"height", 1080}, {"vcodec", "avc1"}},
                    {{"height", 1080}, {"vcodec", "vp9"}},
                    {{"height", 720}, {"vcodec", "avc1"}},
                    {{"height", 2160}, {"vcodec", "none"}},
                    {{"height", 1440}},
                    {{"height", 0}, {"vcodec", "avc1"}},
                    {{"height", nullptr}, {"vcodec", "avc1"}},
                    {{"acodec", "opus"}, {"vcodec", "none"}}})},
  };
  EXPECT_EQ(probe(doc), (Json{{"kind", "video"}, {"title", "제목"}, {"uploader", "채널"}, {"count", 1},
                              {"duration", 212.5}, {"thumbnail", "https://i.example/t.jpg"},
                              {"heights", {1080, 720}}, {"audio", "other"}}));

  // An empty document is still a video reply in which each field has a value of its usual type, so
  // a reader of the reply need not handle missing or null fields.
  EXPECT_EQ(probe(Json::object()), (Json{{"kind", "video"}, {"title", ""}, {"uploader", ""},
                                         {"count", 1}, {"duration", 0}, {"thumbnail", ""},
                                         {"heights", Json::array()}, {"audio", ""}}));
  // The uploader wins over the channel, but an empty uploader counts as absent and lets the
  // channel through.
  EXPECT_EQ(probe({{"uploader", "올린이"}, {"channel", "채널"}})["uploader"], "올린이");
  EXPECT_EQ(probe({{"uploader", ""}, {"channel", "채널"}})["uploader"], "채널");
}

// Whether M4A can keep the sound as it came: AAC named by its codec, or a sound-only M4A
// (a direct link's document is its one format); "" when the engine names no sound at all.
TEST_F(Probe, SoundAsTheM4aSettingTakesIt) {
  const auto formats = [](Json list) { return Json{{"formats", std::move(list)}}; };
  // One AAC format is enough for "aac", even when opus is listed before it. An M4A that names no
  // sound codec counts only if its vcodec is "none"; beside "avc1" it gives "". An acodec of
  // "none" or null, or a missing one, is no sound, and list members that are not objects are
  // passed over. With an empty formats list the document's own codec decides, as in the vorbis
  // case.
  const struct {
    Json doc;
    std::string sound;
  } cases[] = {
      {formats({{{"acodec", "opus"}, {"vcodec", "none"}}, {{"acodec", "mp4a.40.2"}, {"vcodec", "none"}}}), "aac"},
      {formats({{{"acodec", "mp4a.40.5"}, {"vcodec", "avc1"}}}), "aac"},
      {formats({{{"acodec", "opus"}, {"vcodec", "none"}}, {{"acodec", "none"}, {"vcodec", "vp9"}}}), "other"},
      {formats({{{"ext", "m4a"}, {"vcodec", "none"}}}), "aac"},
      {formats({{{"ext", "m4a"}, {"vcodec", "avc1"}}}), ""},
      {formats({{{"acodec", "none"}, {"vcodec", "avc1"}}, {{"height", 720}}}), ""},
      {{{"ext", "m4a"}, {"vcodec", "none"}}, "aac"},
      {{{"acodec", "vorbis"}, {"formats", Json::array()}}, "other"},
      {formats({{{"acodec", nullptr}}, nullptr, "x"}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.doc)["audio"], c.sound) << c.doc;
}

TEST_F(Probe, PlaylistReply) {
  // Has both kinds of thumbnail, so the test can tell which is used: the last of the list, "a2",
  // goes before the single "a0".
  const Json entry_a = {{"duration", 60}, {"thumbnails", Json::array({{{"url", "a1"}}, {{"url", "a2"}}})},
                        {"thumbnail", "a0"}};
  const Json entry_b = {{"duration", 30}};
  // The null entry is left out of the count and the total, giving 2 entries and 60 + 30 = 90
  // seconds, but it keeps its place in the numbering: entry_b has index 3, not 2. Indexes
  // therefore stay true to the playlist's own positions.
  Json reply = probe({{"_type", "playlist"}, {"title", "목록"}, {"uploader", "나"},
                      {"thumbnails", Json::array({{{"url", "p1"}}, {{"url", "p2"}}})},
                      {"entries", Json::array({entry_a, nullptr, entry_b})}});
  EXPECT_EQ(reply, (Json{{"kind", "playlist"}, {"title", "목록"}, {"uploader", "나"}, {"count", 2},
                         {"duration", 90}, {"thumbnail", "p2"}, {"heights", Json::array()},
                         {"entries", Json::array({{{"index", 1}, {"url", ""}, {"title", ""}, {"duration", 60},
                                                   {"thumbnail", "a2"}},
                                                  {{"index", 3}, {"url", ""}, {"title", ""}, {"duration", 30},
                                                   {"thumbnail", ""}}})},
                         {"next", 0}}));

  // Without its own thumbnails: the first entry's last one, else that entry's thumbnail.
  EXPECT_EQ(probe({{"entries", Json::array({entry_a, entry_b})}})["thumbnail"], "a2");
  // An empty list must not end the search; the entry's single thumbnail is still used.
  EXPECT_EQ(probe({{"entries", Json::array({{{"thumbnail", "b0"}, {"thumbnails", Json::array()}}})}})["thumbnail"],
            "b0");
  // A last thumbnail whose url is empty counts as none, so the fallback is taken here too.
  EXPECT_EQ(probe({{"entries", Json::array({{{"thumbnails", Json::array({{{"url", ""}}})}, {"thumbnail", "c0"}}})}})
                ["thumbnail"],
            "c0");

  // An empty title is replaced by a general word for a playlist. The is_live flag does not get a
  // playlist refused as it would a single video, and a missing entries list becomes an empty one.
  reply = probe({{"_type", "playlist"}, {"title", ""}, {"is_live", true}});
  EXPECT_EQ(reply, (Json{{"kind", "playlist"}, {"title", "재생목록"}, {"uploader", ""}, {"count", 0},
                         {"duration", 0}, {"thumbnail", ""}, {"heights", Json::array()},
                         {"entries", Json::array()}, {"next", 0}}));
}

// A page of a playlist as the engine lists it with --playlist-items.
Json listed(long long from, long long items, const Json& count = nullptr) {
  // requested_entries runs parallel to entries and gives each one its position in the whole
  // playlist. With from 101 and 400 items it holds 101 to 500.
  Json doc = {{"_type", "playlist"}, {"title", "목록"}, {"entries", Json::array()},
              {"requested_entries", Json::array()}};
  // With a null count the key is left out entirely, which stands for an engine that does not know
  // the playlist's length.
  if (!count.is_null()) doc["playlist_count"] = count;
  for (long long n = from; n < from + items; ++n) {
    doc["entries"].push_back({{"url", "https://v.test/" + std::to_string(n)}, {"title", "항목"}, {"duration", 1}});
    doc["requested_entries"].push_back(n);
  }
  return doc;
}

TEST_F(Probe, PlaylistItems) {
  const std::string long_title(400, 'x');
  // The positions 4, 7 and 9 differ from the places in the array, so an index counted from the
  // array would show. The three links cover the choice of url: a web link is taken, "abc" gives
  // way to webpage_url, and a javascript link with no alternative becomes empty.
  const Json doc = {
      {"_type", "playlist"},
      {"entries",
       Json::array({{{"url", "https://v.test/a"}, {"title", "가"}, {"duration", 61.5},
                     {"thumbnails", Json::array({{{"url", "t1"}}, {{"url", "t2"}}})}},
                    {{"url", "abc"}, {"webpage_url", "http://v.test/b"}, {"title", long_title}, {"thumbnail", "tb"}},
                    {{"url", "javascript:alert(1)"}, {"id", "c"}}})},
      {"requested_entries", Json::array({4, 7, 9})},
  };
  const Json entries = probe(doc)["entries"];
  // An ASSERT, as the lines below index into the array and must not run on a shorter one.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (Json{{"index", 4}, {"url", "https://v.test/a"}, {"title", "가"}, {"duration", 61.5},
                              {"thumbnail", "t2"}}));
  EXPECT_EQ(entries[1]["index"], 7);
  EXPECT_EQ(entries[1]["url"], "http://v.test/b");
  EXPECT_EQ(entries[1]["title"], std::string(MAX_TITLE_CHARS, 'x'));
  EXPECT_EQ(entries[1]["thumbnail"], "tb");
  EXPECT_EQ(entries[2]["url"], "") << "only a web link is queued";

  // Where the next page starts: after a full page, unless the engine's count says it was the last.
  const struct {
    // Each row gives the first position asked for, the number of entries the engine returns and
    // the total it reports, then the expected next and count. A first page of 100 is full and
    // leads to 101, while 99 is short and ends the list with 0. From 101, 400 entries reach 500 of
    // 5000, so 501 follows. Without a reported total, the count shown is the number of entries
    // received.
    long long from;
    long long items;
    Json count;
    long long next;
    Json shown_count;
  } pages[] = {
      {1, 100, nullptr, 101, 100},   {1, 100, 5000, 101, 5000}, {1, 100, 100, 0, 100}, {1, 99, nullptr, 0, 99},
      {101, 400, 5000, 501, 5000}, {2501, 2500, 5000, 0, 5000}, {1, 3, 3, 0, 3},
  };
  for (const auto& page : pages) {
    engine_prints(listed(page.from, page.items, page.count).dump());
    const Json reply = fetch_info(home.folders, "https://v.test/list", Json(), page.from);
    EXPECT_EQ(reply["next"], page.next) << page.from << "+" << page.items;
    EXPECT_EQ(reply["count"], page.shown_count) << page.from << "+" << page.items;
    EXPECT_EQ(reply["entries"].size(), static_cast<std::size_t>(page.items));
    EXPECT_EQ(reply["entries"].front()["index"], page.from);
  }
}

TEST_F(Probe, LiveAndUpcomingAreRefused) {
  // One sign is enough. The last document says is_live is false, yet its upcoming status still
  // gets it refused.
  for (const Json& doc : {Json{{"is_live", true}}, Json{{"live_status", "is_live"}},
                          Json{{"live_status", "is_upcoming"}, {"is_live", false}}}) {
    EXPECT_EQ(failure_of([&] { probe(doc); }), LIVE) << doc;
  }
  // A broadcast that is over but still being processed is let through as an ordinary video.
  EXPECT_EQ(probe({{"live_status", "post_live"}, {"is_live", false}})["kind"], "video");
}

TEST_F(Probe, ErrorTextsFromTheEngine) {
  const std::string thousand(1000, 'e');
  // Each row holds standard output, the error stream and the text expected before humanize_error.
  // Lines starting with ERROR are kept and joined, losing the carriage return, while warnings and
  // noise go. Without such a line the last 400 characters are used, which cuts "start " off the
  // 1006. A blank stream gives the general message. The last three rows print something that is
  // not one whole JSON object, so the error stream speaks instead.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", "WARNING: slow\nERROR: [youtube] abc: Private video\r\nnoise\nERROR: second\n",
       "ERROR: [youtube] abc: Private video\nERROR: second"},
      {"", "   ", "정보를 가져오지 못했습니다."},
      {"", "", "정보를 가져오지 못했습니다."},
      {"", "start " + thousand, std::string(400, 'e')},
      {"[1, 2, 3]", "ERROR: not an object", "ERROR: not an object"},
      {"warning {\"title\": \"x\"} trailing", "ERROR: trailing text", "ERROR: trailing text"},
      {"{\"title\": ", "ERROR: cut short", "ERROR: cut short"},
  };
  for (const auto& [out, err, text] : cases) {
    engine_prints(out, err, 1);
    EXPECT_EQ(failure_of([&] { fetch_info(home.folders, "https://youtu.be/x"); }), humanize_error(text)) << err;
  }
}

TEST_F(Probe, TextBeforeTheDocumentIsSkipped) {
  // The exit code is 1, yet a readable document still counts as a reply. Blank lines may follow
  // it, whereas other text after it gets it declined in the test above.
  engine_prints("WARNING: something odd\n{\"title\": \"앞에 글\"}\n\n", "", 1);
  EXPECT_EQ(fetch_info(home.folders, "https://youtu.be/x")["title"], "앞에 글");
}

TEST_F(Probe, LargeAndOddDocumentsNeverCrash) {
  Json formats = Json::array();
  // The remainder gives seven heights, 144 to 864 in steps of 120, so 40000 formats must shrink to
  // 7 entries. Together with the 3 MiB description this also makes the output far larger than a
  // pipe usually holds at once.
  for (int i = 0; i < 40000; ++i) formats.push_back({{"height", 144 + i % 7 * 120}, {"vcodec", "avc1"}});
  formats.push_back("not an object");
  formats.push_back(nullptr);
  const Json big = {{"title", "큰 문서"}, {"description", std::string(3 << 20, 'd')}, {"formats", formats}};
  const Json reply = probe(big);
  EXPECT_EQ(reply["kind"], "video");
  EXPECT_EQ(reply["heights"].size(), 7u);

  // Shapes the probe does not know: a reply, or a Failure worded for the user; never worse.
  const auto survives = [&](const std::string& out) {
    // True for a reply that has a kind and for a Failure. Any other exception, such as a type
    // error from the JSON library, passes through and fails the test.
    engine_prints(out);
    try {
      return fetch_info(home.folders, "https://youtu.be/x").contains("kind");
    } catch (const Failure&) {
      return true;
    }
  };
  for (const std::string& odd : {std::string(R"({"entries": "abc", "thumbnails": "x"})"),
                                 std::string(R"({"formats": {"height": 1}, "is_live": "yes"})"),
                                 std::string(R"({"entries": [1, "two", {"duration": "long"}]})"),
                                 std::string(R"({"formats": [{"height": "tall", "vcodec": "avc1"}]})"),
                                 std::string(R"({"thumbnails": [1], "entries": [{"thumbnails": [[]]}]})"),
                                 std::string(200000, '[') + std::string(200000, ']')}) {
    // Each shape is tried as the whole document and again under a key the probe has no use for.
    // The brackets nest 200000 deep, which could exhaust the stack of code that recurses once per
    // level.
    EXPECT_TRUE(survives(odd)) << odd.substr(0, 80);
    EXPECT_TRUE(survives("{\"a\": " + odd + "}")) << odd.substr(0, 80);
  }
}

TEST_F(Probe, MissingOrUnstartableEngine) {
  // Nothing has been written to engine() yet in this test, so the probe finds no file there.
  EXPECT_EQ(failure_of([&] { fetch_info(home.folders, "https://youtu.be/x"); }), "엔진(yt-dlp)을 찾지 못했습니다.");
  // Now the file exists but cannot be started. Only the kind of the Failure and the presence of a
  // message are checked, not the wording.
  write_text(engine(), "not executable");
  EXPECT_FALSE(failure_of([&] { fetch_info(home.folders, "https://youtu.be/x"); }).empty());
}

}  // namespace
}  // namespace dabori::test
