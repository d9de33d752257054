// The job manager with the real engines and ffmpeg against media served on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "app/engine/engine.h"
#include "support/fake_engine.h"
#include "support/media_site.h"
#include "support/process_probe.h"
#include "support/temp_home.h"
#include "support/test_engines.h"
#include "support/test_os.h"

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

// What ffprobe reads in a file: its streams and its container's tags.
Json media_facts(const fs::path& file) {
  const Captured run = capture({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_type,codec_name,bit_rate:stream_disposition=attached_pic:format_tags", "-of",
                                "json", to_utf8(file)},
                               60, utf8_env());
  EXPECT_EQ(run.code, 0) << run.err;
  return Json::parse(run.out, nullptr, false);
}

// The checksum of the sound's packets as they are stored: equal only for a copy.
std::string sound_packets(const fs::path& file) {
  const Captured run = capture({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", to_utf8(file), "-map", "0:a", "-c",
                                "copy", "-f", "md5", "-"},
                               60, utf8_env());
  EXPECT_EQ(run.code, 0) << run.err;
  return run.out;
}

// The streams of a kind, the cover picture apart.
std::vector<Json> streams_of(const Json& facts, const std::string& type, bool cover = false) {
  std::vector<Json> found;
  for (const Json& stream : facts["streams"]) {
    if (stream["codec_type"] == type && (stream["disposition"]["attached_pic"] == 1) == cover) found.push_back(stream);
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

  std::shared_ptr<Job> add_sound(const std::string& url, const std::string& format, const fs::path& folder) {
    return manager->add(url, std::make_shared<const Json>(Json{
                                 {"outdir", to_utf8(folder)}, {"mode", "audio"}, {"quality", "100"}, {"audio_format", format}}));
  }

  // The one file of the folder with that ending, after the job is done.
  static fs::path only_file(const fs::path& folder, const std::string& ending) {
    const auto found = files_ending(folder, ending);
    EXPECT_EQ(found.size(), 1u) << ending;
    return found.empty() ? fs::path() : found.front();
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

// The sound alone: AAC as it came when the source has it, Opus made AAC, MP3 at 320 kbit/s;
// the title, the uploader as the artist, the date and the cover picture in the file.
TEST_P(EngineRunTest, SoundOnlyWithFfmpegTagsAndKeepsOrConverts) {
  ASSERT_TRUE(ffmpeg_path(home.folders)) << "the system's ffmpeg";
  const struct {
    std::string name, url, format, ending, codec;
    bool copied;
    std::string date;  // empty: a page without the song's tags
  } cases[] = {
      {"song", site.song_url(), "m4a", ".m4a", "aac", true, MediaSite::SONG_DATE},
      // ID3 version 2.3, which the cover picture needs, keeps only the year.
      {"song as mp3", site.song_url(), "mp3", ".mp3", "mp3", false, std::string(MediaSite::SONG_DATE).substr(0, 4)},
      {"aac among opus", site.sounds_url(), "m4a", ".m4a", "aac", true, ""},
      {"opus only", site.opus_url(), "m4a", ".m4a", "aac", false, ""},
  };
  std::vector<std::shared_ptr<Job>> jobs;
  for (const auto& c : cases) jobs.push_back(add_sound(c.url, c.format, home.root / c.name));
  const std::string source = sound_packets(site.aac_sound());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path folder = home.root / c.name;
    const JobFields f = final_fields(jobs[i]);
    EXPECT_EQ(f.state, JobState::done) << f.error;
    EXPECT_EQ(f.phase, "완료");
    EXPECT_EQ(f.warning, "");
    const fs::path file = only_file(folder, c.ending);
    EXPECT_EQ(f.files, std::vector<std::string>{to_utf8(file)});
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing left beside it";
    const Json facts = media_facts(file);
    EXPECT_TRUE(streams_of(facts, "video").empty()) << facts;
    const auto sound = streams_of(facts, "audio");
    ASSERT_EQ(sound.size(), 1u) << facts;
    EXPECT_EQ(sound[0]["codec_name"], c.codec);
    EXPECT_EQ(sound_packets(file) == source, c.copied);
    if (c.codec == "mp3") {
      EXPECT_EQ(sound[0]["bit_rate"], std::to_string(MP3_KBITS * 1000));
    }
    if (c.date.empty()) continue;
    const Json& tags = facts["format"]["tags"];
    EXPECT_EQ(tags["title"], MediaSite::SONG_TITLE);
    EXPECT_EQ(tags["artist"], MediaSite::SONG_UPLOADER);
    EXPECT_EQ(tags["date"], c.date);
    EXPECT_EQ(streams_of(facts, "video", true).size(), 1u) << "the cover picture";
  }

  const JobFields again = final_fields(add_sound(site.song_url(), "m4a", home.root / "song"));
  EXPECT_EQ(again.state, JobState::done) << again.error;
  EXPECT_EQ(again.phase, "이미 있던 파일입니다");
  EXPECT_EQ(files_ending(home.root / "song", ".m4a").size(), 1u);

  // A page whose sound comes only with its picture: the video saved from it stays whole,
  // where taking the sound out of it would have deleted it.
  const fs::path both = home.root / "both";
  ASSERT_EQ(final_fields(add(site.page_url(), "video", both)).state, JobState::done);
  const std::string video = test::read_text(only_file(both, ".mp4"));
  const JobFields sound = final_fields(add_sound(site.page_url(), "m4a", both));
  EXPECT_EQ(sound.state, JobState::error);
  EXPECT_TRUE(sound.error.starts_with("이 영상에서 받을 수 있는 소리를 찾지 못했습니다.")) << sound.error;
  EXPECT_TRUE(test::read_text(only_file(both, ".mp4")) == video) << "the video as it was";

  // A file already there under the name the engine gives its download would be taken as
  // that download and deleted once converted: the job stops before, and says why.
  const fs::path kept = home.root / "kept";
  const std::string name = std::string(MediaSite::SONG_TITLE) + " (1).webm";
  test::write_text(kept / from_utf8(name), site.clip_bytes());  // a video whose sound converts
  const auto refused = add_sound(site.opus_url(), "mp3", kept);
  const JobFields r = final_fields(refused);
  EXPECT_EQ(r.state, JobState::error);
  EXPECT_TRUE(r.error.starts_with("저장 폴더에 같은 이름의 파일(" + name + ")이 있어")) << r.error;
  EXPECT_EQ(refused->as_dict()["remedies"], Json{"folder"});
  EXPECT_TRUE(fs::exists(kept / from_utf8(name)) && test::read_text(kept / from_utf8(name)) == site.clip_bytes());
  EXPECT_TRUE(files_ending(kept, ".mp3").empty());
}

// Without ffmpeg the M4A of an AAC source is the served file itself; nothing can be
// converted, and the failures name the repair.
TEST_P(EngineRunTest, SoundOnlyWithoutFfmpegKeepsAacAndNamesTheRepair) {
  const test::ScopedEnv no_tools("PATH", to_utf8(home.root / "empty-path"));
  fs::create_directories(home.root / "empty-path");
  ASSERT_FALSE(ffmpeg_path(home.folders));
  const auto kept = add_sound(site.song_url(), "m4a", home.root / "kept");
  const auto opus = add_sound(site.opus_url(), "m4a", home.root / "opus");
  const auto mp3 = add_sound(site.song_url(), "mp3", home.root / "mp3");

  const JobFields k = final_fields(kept);
  EXPECT_EQ(k.state, JobState::done) << k.error;
  EXPECT_EQ(test::read_text(only_file(home.root / "kept", ".m4a")), test::read_text(site.aac_sound()));

  const JobFields o = final_fields(opus);
  EXPECT_EQ(o.state, JobState::error);
  EXPECT_TRUE(o.error.starts_with("이 영상에는 그대로 저장할 AAC 소리가 없어")) << o.error;
  EXPECT_EQ(opus->as_dict()["remedies"], Json{"ffmpeg"});
  EXPECT_TRUE(files_ending(home.root / "opus", "").empty());

  const JobFields m = final_fields(mp3);
  EXPECT_EQ(m.state, JobState::error);
  EXPECT_EQ(m.error, MP3_NEEDS_FFMPEG);
  EXPECT_EQ(mp3->as_dict()["remedies"], Json{"ffmpeg"});
  EXPECT_TRUE(m.log.empty()) << "the engine never ran";
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineRunTest, ::testing::ValuesIn(test::TEST_ENGINES),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace dabori
