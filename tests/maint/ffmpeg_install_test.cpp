// The ffmpeg install against a real HTTPS server, with archives the test makes with libzip.
#include <condition_variable>
#include <random>

#include "maint_world.h"

namespace dabori::test {
namespace {

const std::string FFMPEG = FFMPEG_NAME;
const std::string FFPROBE = "ffprobe" + fs::path(FFMPEG_NAME).extension().string();
const std::string DOWNLOAD_FAILED = "내려받기 실패 — 인터넷 연결을 확인해 주세요.\n";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string random_bytes(std::size_t n) {
  std::mt19937 generator(7);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(generator());
  return bytes;
}

fs::path temp_zip() { return folders().data / "_ffmpeg_dl.zip"; }

Json run_install() {
  maint().install_ffmpeg();
  settle();
  return maint().maint_record();
}

Json ended(const std::string& message, const std::string& error) {
  return Json{{"busy", false}, {"what", "ffmpeg"}, {"percent", 100}, {"message", message}, {"error", error}};
}

using FfmpegInstall = MaintTest;

TEST_F(FfmpegInstall, WritesOnlyTheTwoToolsUnderTheirPlainNames) {
  const fs::path outside = folders().user_bin.parent_path();
  const fs::path absolute_target = world.root / "absolute";
  const std::string zip = make_zip({
      {"ffmpeg-7.1-essentials/", ""},
      {"ffmpeg-7.1-essentials/bin/" + FFMPEG + "/", ""},  // a folder by that name is passed over
      {"ffmpeg-7.1-essentials/bin/" + upper(FFMPEG), "old ffmpeg"},
      {"ffmpeg-7.1-essentials/README.txt", "read me"},
      {"ffmpeg-7.1-essentials\\bin\\" + upper(FFPROBE), "probe"},
      {"../x", "climbing"},
      {"../" + FFMPEG + ".bak", "climbing"},
      {(absolute_target / "y").string(), "absolute"},
      {"other/bin/" + FFMPEG, "new ffmpeg"},  // a later member of that name wins
  });
  world.route(ZIP_PATH_1, bytes_reply(zip));

  EXPECT_EQ(run_install(), ended("ffmpeg 설치 완료", ""));
  EXPECT_EQ(read_text(folders().user_bin / FFMPEG), "new ffmpeg");
  EXPECT_EQ(read_text(folders().user_bin / FFPROBE), "probe");
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(folders().user_bin)) written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{FFMPEG, FFPROBE}));
  for (const std::string& tool : {FFMPEG, FFPROBE}) {
    const fs::perms mode = fs::status(folders().user_bin / tool).permissions();
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << tool;
  }
  EXPECT_FALSE(fs::exists(outside / "x"));
  EXPECT_FALSE(fs::exists(outside / (FFMPEG + ".bak")));
  EXPECT_FALSE(fs::exists(absolute_target));
  EXPECT_FALSE(fs::exists(temp_zip()));
  EXPECT_EQ(world.hits(ZIP_PATH_2), 0);
  EXPECT_EQ(ffmpeg_path(folders()), to_utf8(folders().user_bin / FFMPEG));
  EXPECT_EQ(maint().tool_status()["ffmpeg"], true) << "the task's end empties the status cache";
}

struct InstallCase {
  std::string name;
  std::string zip;
  std::string message;
  std::string error;
  std::vector<std::string> left;  // files in folders().user_bin afterwards
};

TEST_F(FfmpegInstall, ArchiveOutcomes) {
  const std::string good = make_zip({{"bin/" + FFMPEG, random_bytes(300000)}});
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x5a;  // inside the member's data: its checksum fails
  const std::vector<InstallCase> cases = {
      {"ffmpeg without ffprobe", good, "ffmpeg 설치 완료", "", {FFMPEG}},
      {"only ffprobe", make_zip({{"bin/" + FFPROBE, "p"}}), "", "압축 파일 안에서 ffmpeg를 찾지 못했습니다.",
       {FFPROBE}},
      {"no tools", make_zip({{"bin/ffplay", "p"}}), "", "압축 파일 안에서 ffmpeg를 찾지 못했습니다.", {}},
      {"not a zip", "PK but not really a zip archive", "", DOWNLOAD_FAILED, {}},
      {"damaged member", corrupt, "", DOWNLOAD_FAILED, {}},
      {"empty body", "", "", DOWNLOAD_FAILED, {}},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folders().user_bin);
    world.route(ZIP_PATH_1, bytes_reply(c.zip));
    const Json end = run_install();
    EXPECT_EQ(end["message"], c.message);
    if (c.error == DOWNLOAD_FAILED) {
      EXPECT_EQ(end["error"].get<std::string>().rfind(DOWNLOAD_FAILED, 0), 0u) << end["error"];
      EXPECT_GT(end["error"].get<std::string>().size(), DOWNLOAD_FAILED.size());
    } else {
      EXPECT_EQ(end["error"], c.error);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folders().user_bin)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, c.left);
    EXPECT_FALSE(fs::exists(temp_zip()));
  }
}

TEST_F(FfmpegInstall, SecondSourceAfterTheFirstFails) {
  world.route(ZIP_PATH_1, json_reply("gone", 404));
  world.route(ZIP_PATH_2, bytes_reply(make_zip({{"x/" + FFMPEG, "second"}})));
  EXPECT_EQ(run_install(), ended("ffmpeg 설치 완료", ""));
  EXPECT_EQ(read_text(folders().user_bin / FFMPEG), "second");
  EXPECT_EQ(world.hits(ZIP_PATH_1), 1);
  EXPECT_EQ(world.hits(ZIP_PATH_2), 1);
}

TEST_F(FfmpegInstall, BothSourcesFailWithTheLastOnesFailure) {
  world.route(ZIP_PATH_1, json_reply("gone", 404));
  world.route(ZIP_PATH_2, json_reply("busy", 503));
  const Json end = run_install();
  const std::string error = end["error"];
  EXPECT_EQ(error.rfind(DOWNLOAD_FAILED, 0), 0u) << error;
  EXPECT_NE(error.find("503"), std::string::npos) << error;
  EXPECT_EQ(error.find("404"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(temp_zip()));
}

TEST_F(FfmpegInstall, RedirectIsFollowed) {
  world.route(ZIP_PATH_1, [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/moved/ffmpeg.zip");
  });
  world.route("/moved/ffmpeg.zip", bytes_reply(make_zip({{FFMPEG, "moved"}})));
  EXPECT_EQ(run_install(), ended("ffmpeg 설치 완료", ""));
  EXPECT_EQ(read_text(folders().user_bin / FFMPEG), "moved");
}

TEST(DownloadStep, PercentAndMegabytes) {
  constexpr long long MIB = 1048576;
  const std::vector<std::tuple<long long, long long, int, std::string>> cases = {
      {50 * MIB, 100 * MIB, 42, "내려받는 중 · 50MB / 100MB"},
      {16384, 100 * MIB, 2, "내려받는 중 · 0MB / 100MB"},
      {100 * MIB, 100 * MIB, 85, "내려받는 중 · 100MB / 100MB"},
      {5 * MIB + 7, 0, 40, "내려받는 중 · 5MB"},
  };
  for (const auto& [got, expected, percent, message] : cases) {
    EXPECT_EQ(_download_step(got, expected), std::make_pair(percent, message)) << got << " of " << expected;
  }
}

// The server holds the rest of the body until the test has seen the progress of the first
// mebibyte, with and without a Content-Length.
TEST_F(FfmpegInstall, ProgressWhileTheBodyArrives) {
  constexpr std::size_t MIB = 1048576;
  const std::string zip = make_zip({{FFMPEG, random_bytes(3 * MIB)}});
  for (const bool known_size : {true, false}) {
    SCOPED_TRACE(known_size ? "with Content-Length" : "chunked");
#ifdef _WIN32
    // Under wine, WinHTTP hands a chunked body over in small pieces, slowly: the first
    // mebibyte takes longer than the server holds the rest. A real Windows checks it.
    if (!known_size) continue;
#endif
    auto mutex = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto release = std::make_shared<bool>(false);
    const auto provide = [=](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= zip.size()) {
        sink.done();
        return true;
      }
      if (offset >= MIB) {
        std::unique_lock<std::mutex> lock(*mutex);
        cv->wait_for(lock, std::chrono::seconds(60), [&] { return *release; });
      }
      const std::size_t end = offset < MIB ? MIB : zip.size();
      return sink.write(zip.data() + offset, end - offset);
    };
    world.route(ZIP_PATH_1, [=](const httplib::Request&, httplib::Response& response) {
      if (known_size) {
        response.set_content_provider(zip.size(), "application/zip",
                                      [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        return provide(offset, sink);
                                      });
      } else {
        response.set_chunked_content_provider("application/zip", provide);
      }
    });
    const Json expected_step =
        known_size ? Json{{"busy", true}, {"what", "ffmpeg"}, {"percent", static_cast<int>(MIB * 85 / zip.size())},
                          {"message", "내려받는 중 · 1MB / 3MB"}, {"error", ""}}
                   : Json{{"busy", true}, {"what", "ffmpeg"}, {"percent", 40}, {"message", "내려받는 중 · 1MB"},
                          {"error", ""}};
    maint().install_ffmpeg();
    EXPECT_TRUE(wait_for([&] { return maint().maint_record() == expected_step; })) << maint().maint_record();
    {
      std::lock_guard<std::mutex> guard(*mutex);
      *release = true;
    }
    cv->notify_all();
    settle();
    EXPECT_EQ(maint().maint_record(), ended("ffmpeg 설치 완료", ""));
    EXPECT_EQ(fs::file_size(folders().user_bin / FFMPEG), 3 * MIB);
  }
}

}  // namespace
}  // namespace dabori::test
