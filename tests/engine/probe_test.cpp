// The media probe with an engine stand-in that prints prepared documents.
#include <sstream>

#include "base/failure.h"

#include "engine_fixture.h"

namespace dabori::test {
namespace {

const std::string LIVE = "라이브 방송(또는 예정된 프리미어)입니다. 방송이 끝난 뒤 받아 주세요.";

class Probe : public EngineTest {
 protected:
  fs::path engine() const { return home.folders.user_bin / YTDLP_NAME; }
  // The stand-in prints out and err and records its arguments, one per line.
  void engine_prints(const std::string& out, const std::string& err = "", int code = 0) {
    write_stand_in(engine(), Steps().write_args(to_utf8(args_file())).bytes(out).bytes(err, Stream::err).exit(code));
  }
  fs::path args_file() const { return home.root / "probe.args"; }
  Json probe(const Json& doc) {
    engine_prints(doc.dump());
    return fetch_info(home.folders, "https://www.youtube.com/watch?v=abc");
  }
};

// The message of the decline a probe throws; empty when it throws none.
template <class Probe>
std::string failure_of(Probe probe) {
  try {
    probe();
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), Failure::Kind::declined) << e.what();
    return e.what();
  }
  return "";
}

TEST_F(Probe, ArgumentListEndsWithTheLink) {
  engine_prints("{}");
  const std::vector<std::string> common = {to_utf8(engine()), "-J", "--no-playlist", "--flat-playlist",
                                           "--no-warnings", "--encoding", "utf-8", "--no-colors", "--ignore-config",
                                           "--socket-timeout", "20"};
  const auto args_of = [&](const std::string& cookies) {
    fetch_info(home.folders, "-U", cookies);
    std::vector<std::string> args = {to_utf8(engine())};
    std::istringstream lines(read_text(args_file()));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
  };
  std::vector<std::string> plain = common;
  plain.insert(plain.end(), {"--", "-U"});
  EXPECT_EQ(args_of("none"), plain);
  EXPECT_EQ(args_of(""), plain);
  std::vector<std::string> with_cookies = common;
  with_cookies.insert(with_cookies.end(), {"--cookies-from-browser", "firefox", "--", "-U"});
  EXPECT_EQ(args_of("firefox"), with_cookies);
}

TEST_F(Probe, VideoReply) {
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

  EXPECT_EQ(probe(Json::object()), (Json{{"kind", "video"}, {"title", ""}, {"uploader", ""},
                                         {"count", 1}, {"duration", 0}, {"thumbnail", ""},
                                         {"heights", Json::array()}, {"audio", ""}}));
  EXPECT_EQ(probe({{"uploader", "올린이"}, {"channel", "채널"}})["uploader"], "올린이");
  EXPECT_EQ(probe({{"uploader", ""}, {"channel", "채널"}})["uploader"], "채널");
}

// Whether M4A can keep the sound as it came: AAC named by its codec, or a sound-only M4A
// (a direct link's document is its one format); "" when the engine names no sound at all.
TEST_F(Probe, SoundAsTheM4aSettingTakesIt) {
  const auto formats = [](Json list) { return Json{{"formats", std::move(list)}}; };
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
  const Json entry_a = {{"duration", 60}, {"thumbnails", Json::array({{{"url", "a1"}}, {{"url", "a2"}}})},
                        {"thumbnail", "a0"}};
  const Json entry_b = {{"duration", 30}};
  Json reply = probe({{"_type", "playlist"}, {"title", "목록"}, {"uploader", "나"},
                      {"thumbnails", Json::array({{{"url", "p1"}}, {{"url", "p2"}}})},
                      {"entries", Json::array({entry_a, nullptr, entry_b})}});
  EXPECT_EQ(reply, (Json{{"kind", "playlist"}, {"title", "목록"}, {"uploader", "나"}, {"count", 2},
                         {"duration", 90}, {"thumbnail", "p2"}, {"heights", Json::array()}}));

  // Without its own thumbnails: the first entry's last one, else that entry's thumbnail.
  EXPECT_EQ(probe({{"entries", Json::array({entry_a, entry_b})}})["thumbnail"], "a2");
  EXPECT_EQ(probe({{"entries", Json::array({{{"thumbnail", "b0"}, {"thumbnails", Json::array()}}})}})["thumbnail"],
            "b0");
  EXPECT_EQ(probe({{"entries", Json::array({{{"thumbnails", Json::array({{{"url", ""}}})}, {"thumbnail", "c0"}}})}})
                ["thumbnail"],
            "c0");

  reply = probe({{"_type", "playlist"}, {"title", ""}, {"is_live", true}});
  EXPECT_EQ(reply, (Json{{"kind", "playlist"}, {"title", "재생목록"}, {"uploader", ""}, {"count", 0},
                         {"duration", 0}, {"thumbnail", ""}, {"heights", Json::array()}}));
}

TEST_F(Probe, LiveAndUpcomingAreRefused) {
  for (const Json& doc : {Json{{"is_live", true}}, Json{{"live_status", "is_live"}},
                          Json{{"live_status", "is_upcoming"}, {"is_live", false}}}) {
    EXPECT_EQ(failure_of([&] { probe(doc); }), LIVE) << doc;
  }
  EXPECT_EQ(probe({{"live_status", "post_live"}, {"is_live", false}})["kind"], "video");
}

TEST_F(Probe, ErrorTextsFromTheEngine) {
  const std::string thousand(1000, 'e');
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
  engine_prints("WARNING: something odd\n{\"title\": \"앞에 글\"}\n\n", "", 1);
  EXPECT_EQ(fetch_info(home.folders, "https://youtu.be/x")["title"], "앞에 글");
}

TEST_F(Probe, LargeAndOddDocumentsNeverCrash) {
  Json formats = Json::array();
  for (int i = 0; i < 40000; ++i) formats.push_back({{"height", 144 + i % 7 * 120}, {"vcodec", "avc1"}});
  formats.push_back("not an object");
  formats.push_back(nullptr);
  const Json big = {{"title", "큰 문서"}, {"description", std::string(3 << 20, 'd')}, {"formats", formats}};
  const Json reply = probe(big);
  EXPECT_EQ(reply["kind"], "video");
  EXPECT_EQ(reply["heights"].size(), 7u);

  // Shapes the probe does not know: a reply, or a Failure worded for the user; never worse.
  const auto survives = [&](const std::string& out) {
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
    EXPECT_TRUE(survives(odd)) << odd.substr(0, 80);
    EXPECT_TRUE(survives("{\"a\": " + odd + "}")) << odd.substr(0, 80);
  }
}

TEST_F(Probe, MissingOrUnstartableEngine) {
  EXPECT_EQ(failure_of([&] { fetch_info(home.folders, "https://youtu.be/x"); }), "엔진(yt-dlp)을 찾지 못했습니다.");
  write_text(engine(), "not executable");
  EXPECT_FALSE(failure_of([&] { fetch_info(home.folders, "https://youtu.be/x"); }).empty());
}

}  // namespace
}  // namespace dabori::test
