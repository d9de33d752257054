// What the program says a download did, over HTTP, with the real engines and ffmpeg on
// media served on 127.0.0.1.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>

#include "support/headless.h"
#include "support/media_site.h"
#include "support/temp_home.h"
#include "support/test_engines.h"
#include "support/wait_for.h"

namespace dabori::test {
namespace {

// Counts for one job at a time, in final_record: a test that runs several jobs may wait this long
// for each of them.
constexpr auto JOB_DEADLINE = std::chrono::seconds(240);
// The phase of a job that found its file already there and kept it. Such a job still ends as
// "done", so only the phase tells it from a fresh download, whose phase is "완료".
constexpr const char* KEPT = "이미 있던 파일입니다";

// Each test gets its own home, media site and running program, once per engine in TEST_ENGINES. A
// test mostly calls run, which queues one link through post and then polls the job list until that
// job has ended; queue and final_record are called directly where two jobs must overlap.
class RealEngineApiTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // A non-empty text is the reason why the engine can't be had, and the test is skipped with it.
    // This comes before the program starts, so the program finds the engine in its folder from the
    // beginning.
    if (const std::string missing = install_test_engine(GetParam(), home.user_bin()); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    program = std::make_unique<HeadlessProgram>(home);
  }
  void TearDown() override {
    // After a skip there is no program to stop, but TearDown still runs.
    if (program) expect_clean_stop(*program);
  }

  // Gives null when no reply came and a discarded value when the body is not JSON; the parse
  // itself doesn't throw.
  Json post(const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", program->port);
    client.set_read_timeout(150);
    const auto result = client.Post(path, body.dump(), "application/json");
    return result ? Json::parse(result->body, nullptr, false) : Json();
  }
  std::vector<std::string> queue(const Json& links, const fs::path& folder, const Json& extra = Json::object()) {
    Json body = {{"urls", links}, {"outdir", to_utf8(folder)}, {"mode", "video"}};
    // Keys in extra win over the ones set above, so a caller can replace the mode as well as add
    // options.
    body.update(extra);
    const Json reply = post("/api/download", body);
    EXPECT_EQ(reply["ok"], true) << reply;
    std::vector<std::string> ids;
    for (const Json& id : reply.value("ids", Json::array())) ids.push_back(id.get<std::string>());
    return ids;
  }
  Json record(const std::string& id) {
    httplib::Client client("127.0.0.1", program->port);
    const auto result = client.Get("/api/jobs");
    if (!result) return nullptr;
    const Json listed = Json::parse(result->body);
    for (const Json& job : listed["jobs"])
      if (job["id"] == id) return job;
    // Null stands for both "no answer" and "not in the list"; final_record takes either as not
    // finished yet and asks again.
    return nullptr;
  }
  Json final_record(const std::string& id) {
    Json job;
    EXPECT_TRUE(wait_for([&] {
      // Kept outside the lambda, so the last record seen is both the result and the text of a
      // timeout's message.
      job = record(id);
      const Json state = job.is_object() ? job["state"] : Json();
      return state == "done" || state == "error" || state == "canceled";
    }, JOB_DEADLINE)) << job;
    return job;
  }
  Json run(const std::string& link, const fs::path& folder, const Json& extra = Json::object()) {
    // One link must give exactly one id; otherwise the null result makes the caller's checks fail
    // instead of waiting for a job that doesn't exist.
    const auto ids = queue(Json::array({link}), folder, extra);
    return ids.size() == 1 ? final_record(ids[0]) : Json();
  }

  // The order matters: members are destroyed from the last to the first, so the program goes
  // before the site it downloads from and the home it runs in.
  TempHome home;
  MediaSite site;
  std::unique_ptr<HeadlessProgram> program;
};

// Sorted, because a directory is listed in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A folder that holds another video whose name begins with this one's (as "강의 10" begins
// with "강의 1"), or shares its first forty characters: a new download is a new download,
// and the other file is none of its business.
TEST_P(RealEngineApiTest, OnlyTheFileOfItsOwnNameIsTakenAsAlreadyThere) {
  // Both titles go on with " - " and differ only after it, so the names share their first 42
  // characters.
  const std::string forty = "파이썬 프로그래밍 기초 강좌 전체 모음 처음부터 끝까지 한 번에 배우기";
  const std::string lecture = site.titled_url("강의 1");
  // The engine's own name for it, learnt in an empty folder.
  const Json learnt = run(lecture, home.root / "learn");
  ASSERT_EQ(learnt["files"].size(), 1u) << learnt;
  // If the engine names the file "X.mp4", the stem is "X" and the other video becomes "X0.mp4", a
  // name that begins with the new one's.
  const std::string stem = to_utf8(from_utf8(json_text(learnt["files"][0])).stem());
  const struct {
    std::string link, other;
  } cases[] = {{lecture, stem + "0.mp4"}, {site.titled_url(forty + " - 2편"), forty + " - 1편.mp4"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    const fs::path folder = home.root / ("case" + std::to_string(++n));
    write_text(folder / from_utf8(c.other), "another video");

    std::string mine;
    // The first pass downloads beside the other video, the second replaces its own earlier file.
    // Both must end as "완료", and neither may touch the other video.
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(overwrite ? "overwrite" : "first");
      const Json job = run(c.link, folder, overwrite ? Json{{"overwrite", true}} : Json::object());
      EXPECT_EQ(job["state"], "done") << job;
      EXPECT_EQ(job["phase"], "완료");
      ASSERT_EQ(job["files"].size(), 1u) << job;
      mine = json_text(job["files"][0]);
      EXPECT_NE(from_utf8(mine).filename(), from_utf8(c.other));
      EXPECT_EQ(job["size"], fs::file_size(from_utf8(mine)));
      EXPECT_EQ(read_text(folder / from_utf8(c.other)), "another video");
    }
    // Without overwrite the file from the second pass is now found, so the job names that same
    // path and reports it as kept.
    const Json again = run(c.link, folder);
    EXPECT_EQ(again["phase"], KEPT) << again;
    EXPECT_EQ(again["files"], Json::array({mine}));
  }
}

// Two links of one file at once: one job writes it, the other waits and finds it there.
TEST_P(RealEngineApiTest, TwoLinksOfOneFileNeverWriteItTogether) {
  const fs::path folder = home.root / "twice";
  const std::string link = site.slow_video_url();
  // The two links differ as text but lead to one file name, so comparing links alone would not
  // show the clash.
  const auto ids = queue(Json::array({link, link + "?from=share"}), folder);
  ASSERT_EQ(ids.size(), 2u);
  std::vector<std::string> phases;
  for (const std::string& id : ids) {
    const Json job = final_record(id);
    EXPECT_EQ(job["state"], "done") << job;
    phases.push_back(json_text(job["phase"]));
  }
  // Either job may be the one that writes. Sorting puts "완료" before "이미…", whichever it was.
  std::sort(phases.begin(), phases.end());
  EXPECT_EQ(phases, (std::vector<std::string>{"완료", KEPT}));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"slow.mp4"});
  // Compared inside EXPECT_TRUE so that a failure doesn't print the whole video.
  EXPECT_TRUE(read_text(folder / "slow.mp4") == site.clip_bytes()) << "the file is not the served one";
}

// Nothing at or below the cap: the last fallback takes a higher one, and says which.
TEST_P(RealEngineApiTest, RecordCarriesTheHeightThatWasSaved) {
  const struct {
    const char* quality;
    int height;
  } cases[] = {{"50", MediaSite::HIGH_HEIGHT}, {"100", MediaSite::LOW_HEIGHT}, {"best", MediaSite::HIGH_HEIGHT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    // A folder for each quality: in a shared one, a file from an earlier case could be taken as
    // already there.
    const Json job = run(site.hls_url(), home.root / c.quality, {{"quality", c.quality}});
    EXPECT_EQ(job["state"], "done") << job;
    EXPECT_EQ(job["height"], c.height);
  }
}

// The explanation leads, also where the engine's line holds a Korean title; its words
// follow behind it, for 자세히.
TEST_P(RealEngineApiTest, ALiveStreamIsWordedAsOne) {
  const std::string LIVE = "라이브 방송 중이거나 아직 시작하지 않은 예정 방송(프리미어)이라 받지 않았습니다.";
  const struct {
    const char* name;
    std::string link;
  } streams[] = {{"the stream itself", site.live_url()}, {"a page titled in Korean", site.titled_live_url("지금 라이브 방송")}};
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.name);
    const Json job = run(stream.link, home.root / "live");
    EXPECT_EQ(job["state"], "error") << job;
    const std::string error = json_text(job["error"]);
    EXPECT_TRUE(error.starts_with(LIVE)) << error;
    // A blank line parts the explanation from the engine's words. The checks below search on each
    // side of it, so it has to exist first.
    const std::size_t words = error.find("\n\n");
    ASSERT_NE(words, std::string::npos) << error;
    EXPECT_NE(error.find("does not pass filter", words), std::string::npos) << "the engine's words stay behind it";
    EXPECT_EQ(error.substr(0, words).find("does not pass filter"), std::string::npos) << error;
  }
}

// The engine's name becomes the end of the test's name, so each must be unique and made of
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Engines, RealEngineApiTest, ::testing::ValuesIn(TEST_ENGINES),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace dabori::test
