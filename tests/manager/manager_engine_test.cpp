// The job manager with the real engines and ffmpeg against media served on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "app/engine/engine.h"
#include "support/fake_engine.h"
#include "support/media_site.h"
#include "support/process_probe.h"
#include "support/temp_home.h"
#include "support/test_engines.h"

namespace dabori {
namespace {

using test::MediaSite;
using test::TempHome;
using test::wait_for;

std::vector<fs::path> files_ending(const fs::path& folder, const std::string& ending) {
  std::vector<fs::path> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (to_utf8(entry.path().filename()).ends_with(ending)) found.push_back(entry.path());
  }
  return found;
}

// Every case runs once with each engine.
class EngineRunTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (const std::string missing = test::install_test_engine(GetParam(), home.folders.user_bin); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }
  void TearDown() override {
    manager->shutdown_all();
    EXPECT_TRUE(wait_for([&] { return manager.use_count() == 1; }));
  }

  std::shared_ptr<Job> add(const std::string& url, const std::string& mode, const fs::path& folder,
                           const std::string& quality = "best") {
    return manager->add(url, std::make_shared<const Json>(Json{
                                 {"outdir", to_utf8(folder)}, {"mode", mode}, {"quality", quality}}));
  }

  static JobFields final_fields(const std::shared_ptr<Job>& job) {
    EXPECT_TRUE(wait_for([&] { return job->finished(); }, std::chrono::seconds(240)));
    return job->read();
  }

  TempHome home;
  MediaSite site;
  std::shared_ptr<Manager> manager = std::make_shared<Manager>(home.folders, 3, 0.1);
};

TEST_P(EngineRunTest, EachModeLeavesItsFiles) {
  const struct {
    const char* mode;
    std::size_t videos;
    bool subtitle;
  } cases[] = {{"video", 1, false}, {"video_subs", 1, true}, {"subs", 0, true}};
  std::vector<std::shared_ptr<Job>> jobs;
  for (const auto& c : cases) jobs.push_back(add(site.page_url(), c.mode, home.root / c.mode));

  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.mode);
    const fs::path folder = home.root / c.mode;
    const JobFields f = final_fields(jobs[i]);
    EXPECT_EQ(f.state, JobState::done) << f.error;
    EXPECT_EQ(f.phase, "완료");
    EXPECT_EQ(f.percent, 100.0);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.warning, "");

    const auto videos = files_ending(folder, ".mp4");
    EXPECT_EQ(videos.size(), c.videos);
    EXPECT_TRUE(files_ending(folder, ".vtt").empty());
    EXPECT_TRUE(files_ending(folder, ".en.srt").empty());
    const auto subtitles = files_ending(folder, ".srt");
    const auto texts = files_ending(folder, ".txt");
    if (!c.subtitle) {
      EXPECT_TRUE(subtitles.empty());
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(subtitles.size(), 1u);
    EXPECT_TRUE(to_utf8(subtitles[0].filename()).ends_with(".ko.srt"));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].parent_path(), subtitles[0].parent_path());
    EXPECT_EQ(test::read_text(texts[0]), std::string("\xEF\xBB\xBF") + MediaSite::KO_TEXT);
    EXPECT_EQ(jobs[i]->sub_text(), MediaSite::KO_TEXT);
    for (const auto& file : f.files) EXPECT_TRUE(fs::exists(from_utf8(file))) << file;
  }
}

TEST_P(EngineRunTest, QualityCapPicksTheLowerHeight) {
  const JobFields capped = final_fields(add(site.hls_url(), "video", home.root / "capped", "100"));
  EXPECT_EQ(capped.state, JobState::done) << capped.error;
  EXPECT_EQ(files_ending(home.root / "capped", ".mp4").size(), 1u);
  EXPECT_TRUE(site.requested("/hls/lo_0.ts"));
  EXPECT_FALSE(site.requested("/hls/hi_0.ts"));

  const JobFields best = final_fields(add(site.hls_url(), "video", home.root / "best"));
  EXPECT_EQ(best.state, JobState::done) << best.error;
  EXPECT_TRUE(site.requested("/hls/hi_0.ts"));
}

TEST_P(EngineRunTest, SecondRunOfTheSameLinkFindsTheFileThere) {
  const fs::path folder = home.root / "again";
  const JobFields first = final_fields(add(site.page_url(), "video", folder));
  ASSERT_EQ(first.state, JobState::done) << first.error;
  ASSERT_EQ(first.phase, "완료");

  const JobFields second = final_fields(add(site.page_url(), "video", folder));
  EXPECT_EQ(second.state, JobState::done) << second.error;
  EXPECT_EQ(second.phase, "이미 있던 파일입니다");
  EXPECT_EQ(files_ending(folder, ".mp4").size(), 1u);
}

TEST_P(EngineRunTest, CancelDuringADownloadLeavesNoEngineBehind) {
  const fs::path folder = home.root / "slow";
  auto job = add(site.slow_url(), "video", folder);
  ASSERT_TRUE(wait_for([&] { return job->read().downloaded > 0; }, std::chrono::seconds(120)))
      << job->read().phase;
  ASSERT_FALSE(test::processes_naming(to_utf8(folder)).empty());

  manager->cancel(job->id);
  const JobFields f = final_fields(job);
  EXPECT_EQ(f.state, JobState::canceled);
  EXPECT_EQ(f.phase, "취소됨");
  EXPECT_TRUE(wait_for([&] { return test::processes_naming(to_utf8(folder)).empty(); }));
}

// The server dates its files in 2001: the engine must not carry that time over, or this
// run's subtitles would look older than the run and the reconciliation would keep both.
TEST_P(EngineRunTest, FilesOfAServerWithOldTimesCountAsThisRuns) {
  const fs::path folder = home.root / "dated";
  const JobFields f = final_fields(add(site.dated_url(), "video_subs", folder));
  EXPECT_EQ(f.state, JobState::done) << f.error;
  EXPECT_EQ(f.phase, "완료");
  EXPECT_EQ(files_ending(folder, ".mp4").size(), 1u);
  EXPECT_EQ(files_ending(folder, ".ko.srt").size(), 1u);
  EXPECT_TRUE(files_ending(folder, ".en.srt").empty());
  const auto texts = files_ending(folder, ".txt");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(test::read_text(texts[0]), std::string("\xEF\xBB\xBF") + MediaSite::KO_TEXT);
}

// 300 bytes of title: the file name keeps as many whole characters as fit in 200 bytes.
TEST_P(EngineRunTest, LongKoreanTitleIsCutToFitAFileName) {
  const fs::path folder = home.root / "long";
  const JobFields f = final_fields(add(site.long_title_url(), "video_subs", folder));
  EXPECT_EQ(f.state, JobState::done) << f.error;
  EXPECT_EQ(f.phase, "완료");
  EXPECT_TRUE(f.title.starts_with(MediaSite::LONG_TITLE));
  const std::string stem = MediaSite::LONG_TITLE.substr(0, 66 * 3);
  const auto videos = files_ending(folder, ".mp4");
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(to_utf8(videos[0].filename()), stem + ".mp4");
  const auto subtitles = files_ending(folder, ".srt");
  ASSERT_EQ(subtitles.size(), 1u);
  EXPECT_EQ(to_utf8(subtitles[0].filename()), stem + ".ko.srt");
  EXPECT_EQ(files_ending(folder, ".txt").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineRunTest, ::testing::ValuesIn(test::TEST_ENGINES),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace dabori
