// The command line and the parser against the real engine, on media served from loopback.
#include "engine_fixture.h"
#include "platform/child_text.h"
#include "support/file_server.h"
#include "support/test_engines.h"

namespace dabori::test {
namespace {

// The tests need yt-dlp, ffmpeg and ffprobe in /usr/bin. A local server offers a clip, its
// subtitle and a page that joins the two, so no outside site is involved.
class EngineRun : public EngineTest {
 protected:
  void SetUp() override {
    fs::create_directories(home.folders.user_bin);
    // PATH is empty in this fixture, so the real tools are linked into the user tool folder, where
    // the engine is looked up.
    for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe"})
      fs::create_symlink(fs::path("/usr/bin") / tool, home.folders.user_bin / tool);
    fs::create_directories(media);
    make_clip(media / "clip.mp4");
    write_text(media / "clip.ko.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:00.900\n안녕하세요\n");
    write_text(media / "page.html",
               "<html><head><title>한글 제목</title></head><body><video src=\"clip.mp4\">"
               "<track kind=\"subtitles\" src=\"clip.ko.vtt\" srclang=\"ko\"></video></body></html>");
    // Started after the media is written, so each file is there for the first request.
    server = std::make_unique<FileServer>(media);
  }

  // Runs the engine as the job manager does and returns its exit code.
  int run(Job& job) const {
    // Both output streams arrive as one, so the job sees messages and tagged lines together. The
    // output is read to its end before the exit code is collected.
    Child child(build_args(home.folders, job.url, *job.opts), utf8_env(), Streams::merged);
    for_each_line(child, [&](std::string_view line) { job.feed(decode_line(line)); });
    return child.wait();
  }

  fs::path media = home.root / "media";
  fs::path out = home.root / from_utf8("받은 영상");
  std::unique_ptr<FileServer> server;
};

TEST_F(EngineRun, VideoArrivesAndIsReportedThroughTheTaggedLines) {
  const auto job = make_job({{"mode", "video"}, {"outdir", to_utf8(out)}}, server->url("clip.mp4"));
  ASSERT_EQ(run(*job), 0) << job->read().error;
  const std::string clip = to_utf8(out / "clip.mp4");
  auto d = job->read();
  EXPECT_EQ(d.files, std::vector<std::string>{clip});
  EXPECT_EQ(d.title, "clip");
  // The count comes from the engine's progress lines and has to reach the size of the served file.
  EXPECT_EQ(d.downloaded, static_cast<long long>(fs::file_size(media / "clip.mp4")));
  EXPECT_GT(d.percent, 0);
  EXPECT_FALSE(d.skipped);
  // Tagged lines are input for the job's fields; one that shows up in the log was not recognised.
  for (const std::string& line : d.log) EXPECT_FALSE(line.starts_with("@")) << line;
  EXPECT_EQ(job->check_outputs(), (std::pair<bool, std::vector<std::string>>(true, {})));

  // The same link and folder again: the file is kept, the engine still ends with 0, and the job
  // has to name the existing file although nothing was downloaded.
  const auto again = make_job({{"mode", "video"}, {"outdir", to_utf8(out)}}, server->url("clip.mp4"));
  ASSERT_EQ(run(*again), 0);
  EXPECT_TRUE(again->read().skipped);
  EXPECT_EQ(again->read().files, std::vector<std::string>{clip});
}

TEST_F(EngineRun, SubtitleIsConvertedAndTidied) {
  const auto job = make_job({{"mode", "subs"}, {"outdir", to_utf8(out)}}, server->url("page.html"));
  ASSERT_EQ(run(*job), 0) << job->read().error;
  const auto written = job->read();
  ASSERT_EQ(written.files.size(), 1u);
  const fs::path vtt = from_utf8(written.files[0]);
  // The run leaves a .vtt even though the command line asks for srt; tidy_subs and keep_one_sub
  // below bring the job to a single .srt and remove the .vtt.
  EXPECT_EQ(vtt.extension(), ".vtt");
  EXPECT_TRUE(written.title.starts_with("한글 제목")) << written.title;
  EXPECT_EQ(to_utf8(vtt.filename()), written.title + ".ko.vtt");

  job->tidy_subs();
  job->keep_one_sub();
  const std::string srt = to_utf8(fs::path(vtt).replace_extension(".srt"));
  EXPECT_EQ(job->read().files, std::vector<std::string>{srt});
  EXPECT_FALSE(fs::exists(vtt));
  EXPECT_EQ(job->check_outputs(), (std::pair<bool, std::vector<std::string>>(true, {})));

  job->make_text();
  // The text file joins the .srt in the list, and sub_text gives the spoken words without header
  // or times.
  EXPECT_EQ(job->read().files.size(), 2u);
  EXPECT_EQ(job->sub_text(), "안녕하세요");
}

// The runtime in the user tool folder reaches the newest engine through the environment
// of its runs alone, whatever the system's PATH.
TEST_F(EngineRun, NewestEngineFindsTheRuntimeOnItsPath) {
  // A reason in words means that this engine cannot be installed here; the test is then skipped,
  // not failed.
  if (const std::string missing = install_test_engine("newest", home.folders.user_bin); !missing.empty()) GTEST_SKIP() << missing;
  // Returns the part of the engine's verbose output from "JS runtimes: " to the end of that line,
  // or the whole output when it is absent, so a failed comparison shows what was printed.
  const auto js_runtimes = [&] {
    const auto [code, output] = run_quiet({*ytdlp_path(home.folders), "-v", "--simulate", "--ignore-config", "--no-warnings", "--",
                                           server->url("clip.mp4")},
                                          120, engine_env(home.folders));
    EXPECT_EQ(code, 0) << output;
    const auto at = output.find("JS runtimes: ");
    return at == std::string::npos ? output : output.substr(at, output.find('\n', at) - at);
  };
  EXPECT_EQ(js_runtimes(), "JS runtimes: none");
  write_stand_in(home.folders.user_bin / DENO_NAME, deno_stand_in());
  EXPECT_EQ(js_runtimes(), "JS runtimes: deno-2.9.6");
}

}  // namespace
}  // namespace dabori::test
