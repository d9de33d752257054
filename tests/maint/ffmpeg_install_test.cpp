// The ffmpeg install against a real HTTPS server, with archives the test makes with libzip,
// holding stand-in tools, and the sums each host publishes.
#include <condition_variable>
#include <functional>

#include "maint_world.h"

namespace dabori::test {
namespace {

const std::string FFMPEG = FFMPEG_NAME;
// The extension is copied from FFMPEG_NAME, so "ffmpeg.exe" gives "ffprobe.exe" and a bare
// "ffmpeg" gives a bare "ffprobe".
const std::string FFPROBE = "ffprobe" + fs::path(FFMPEG_NAME).extension().string();
// The closing line feed matters: expect_failure_text takes an expected text that ends in one as a
// prefix, and the failure's own reason follows it.
const std::string DOWNLOAD_FAILED = "내려받기 실패 — 인터넷 연결을 확인해 주세요.\n";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

fs::path temp_zip() { return folders().data / "_ffmpeg_dl.zip"; }

// A tool that answers "-version" with its first line and fails at anything else.
std::string tool_saying(const std::string& first_line) {
  return stand_in_bytes(Script().on({.first = "-version"}, Steps().line(first_line)).on({}, Steps().exit(1)));
}
// Built once and shared, so that a test can put these bytes in an archive and later compare the
// installed file with them byte for byte.
const std::string& new_ffmpeg() {
  static const std::string bytes = tool_saying("ffmpeg version 7.1-new");
  return bytes;
}
const std::string& new_ffprobe() {
  static const std::string bytes = tool_saying("ffprobe version 7.1-new");
  return bytes;
}

// ZIP_PATH_1 is an inline variable defined earlier in the same translation unit, so it is already
// initialised when it is used here.
const std::string SUMS_1 = ZIP_PATH_1 + ".sha256";
const std::string SUMS_2 = "/yt-dlp/FFmpeg-Builds/releases/download/latest/checksums.sha256";

// The zip at the first host with its sum, as that host publishes it: the hash alone.
void serve_first(const std::string& zip) {
  World::get().route(ZIP_PATH_1, bytes_reply(zip));
  World::get().route(SUMS_1, bytes_reply(sha256_hex(zip) + "\n", "text/plain"));
}
// The second host lists the sums of all its builds.
void serve_second(const std::string& zip) {
  World::get().route(ZIP_PATH_2, bytes_reply(zip));
  // The first line carries the hash of another build. An install that took the first hash it met,
  // without looking at the file name, would turn down a good zip.
  World::get().route(SUMS_2, bytes_reply(std::string(64, 'a') + "  ffmpeg-master-latest-linux64-gpl.tar.xz\n" + sha256_hex(zip) +
                                        "  ffmpeg-master-latest-win64-gpl.zip\n"));
}

// Calls the download step directly, because install_ffmpeg() declines with the package advice on
// systems other than Windows. The work runs in the background, so the record is read only after
// settle().
Json run_install() {
  maint()._install_ffmpeg_download();
  settle();
  return maint().maint_record();
}

Json ended(const std::string& message, const std::string& error) { return ended_task("ffmpeg", message, error); }

// Sorted because directory iteration has no fixed order, while the tests compare whole lists.
// FFMPEG comes before FFPROBE, as 'm' sorts before 'p'.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using FfmpegInstall = MaintTest;

TEST_F(FfmpegInstall, WritesOnlyTheTwoToolsUnderTheirPlainNames) {
  // A member named "../x" would land here if its path were applied to the tools folder.
  const fs::path outside = folders().user_bin.parent_path();
  const fs::path absolute_target = world.root / "absolute";
  // The member names cover upper case, backslashes as separators, a climb out of the folder and an
  // absolute path. Both tools must still be found, by the last part of the name and whatever its
  // case, and be written under the names in FFMPEG and FFPROBE.
  const std::string zip = make_zip({
      {"ffmpeg-7.1-essentials/", ""},
      {"ffmpeg-7.1-essentials/bin/" + FFMPEG + "/", ""},  // a folder by that name is passed over
      {"ffmpeg-7.1-essentials/bin/" + upper(FFMPEG), tool_saying("ffmpeg version old")},
      {"ffmpeg-7.1-essentials/README.txt", "read me"},
      {"ffmpeg-7.1-essentials\\bin\\" + upper(FFPROBE), new_ffprobe()},
      {"../x", "climbing"},
      {"../" + FFMPEG + ".bak", "climbing"},
      {(absolute_target / "y").string(), "absolute"},
      {"other/bin/" + FFMPEG, new_ffmpeg()},  // a later member of that name wins
  });
  serve_first(zip);

  EXPECT_EQ(run_install(), ended("ffmpeg 설치 완료", ""));
  EXPECT_EQ(read_text(folders().user_bin / FFMPEG), new_ffmpeg());
  EXPECT_EQ(read_text(folders().user_bin / FFPROBE), new_ffprobe());
  // The exact listing also catches a README.txt or an "x" written next to the tools with its
  // folders stripped.
  EXPECT_EQ(files_in(folders().user_bin), (std::vector<std::string>{FFMPEG, FFPROBE}));
  for (const std::string& tool : {FFMPEG, FFPROBE}) {
    const fs::perms mode = fs::status(folders().user_bin / tool).permissions();
    // The members were given no Unix mode, so on Linux the execute bit has to come from the
    // install and not from the archive.
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << tool;
  }
  EXPECT_FALSE(fs::exists(outside / "x"));
  EXPECT_FALSE(fs::exists(outside / (FFMPEG + ".bak")));
  EXPECT_FALSE(fs::exists(absolute_target));
  EXPECT_FALSE(fs::exists(temp_zip()));
  // The first host's zip matched its sum, so the second host must not be asked at all.
  EXPECT_EQ(world.hits(ZIP_PATH_2), 0);
  EXPECT_EQ(ffmpeg_path(folders()), to_utf8(folders().user_bin / FFMPEG));
  EXPECT_EQ(maint().tool_status()["ffmpeg"], true) << "the task's end empties the status cache";
}

// An empty error marks a case that installs; the test derives from it which files the folder must
// hold at the end.
struct InstallCase {
  std::string name;
  std::string zip;
  std::string message;
  std::string error;  // a prefix when it ends in a line feed
};

// Whatever goes wrong, the tools there before stay as they were and nothing new stays.
TEST_F(FfmpegInstall, ArchiveOutcomes) {
  const std::string good = make_zip({{"bin/" + FFMPEG, new_ffmpeg()}});
  std::string corrupt = good;
  // The member is stored, not deflated, so the changed byte leaves the length as it was and shows
  // only in the checksum.
  corrupt[corrupt.size() / 2] ^= 0x5a;  // inside the member's data: its checksum fails
  const std::string not_running = "새로 받은 " + FFPROBE + " 파일이 실행되지 않아 설치하지 않았습니다. 쓰던 도구는 그대로 둡니다.";
  // ffmpeg is required and ffprobe is optional: the archive with ffmpeg alone installs, the one
  // with ffprobe alone does not. An ffprobe that is present but cannot run holds back the working
  // ffmpeg too. In the link case 0120777 is octal for the Unix symbolic link type with mode 0777,
  // and the member's content is the link's target.
  const std::vector<InstallCase> cases = {
      {"ffmpeg without ffprobe", good, "ffmpeg 설치 완료", ""},
      {"only ffprobe", make_zip({{"bin/" + FFPROBE, new_ffprobe()}}), "", "압축 파일 안에서 ffmpeg를 찾지 못했습니다."},
      {"no tools", make_zip({{"bin/ffplay", "p"}}), "", "압축 파일 안에서 ffmpeg를 찾지 못했습니다."},
      {"an ffprobe that does not run", make_zip({{"bin/" + FFMPEG, new_ffmpeg()}, {"bin/" + FFPROBE, "MZ not a program"}}),
       "", not_running},
      {"ffmpeg as a link", make_zip({ZipMember{"bin/" + FFMPEG, "/usr/bin/true", 0120777}}), "",
       "압축 파일 안의 " + FFMPEG + " 항목이 보통 파일이 아니라서(링크 등) 설치하지 않았습니다."},
      {"not a zip", "PK but not really a zip archive", "", DOWNLOAD_FAILED},
      {"damaged member", corrupt, "", DOWNLOAD_FAILED},
      {"empty body", "", "", DOWNLOAD_FAILED},
  };
  const std::string old_ffmpeg = tool_saying("ffmpeg version old");
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folders().user_bin);
    fs::create_directories(folders().user_bin);
    // An old tool lies in the folder before each case. Its text names ffmpeg, but only its bytes
    // matter: they differ from new_ffprobe(), so a replaced file would show.
    write_text(folders().user_bin / FFPROBE, old_ffmpeg);
    // The sum is computed from these very bytes, damaged or empty as they may be, so no case is
    // turned down at the first host for a wrong sum. The second host has no routes in this test
    // and answers 404.
    serve_first(c.zip);
    const Json end = run_install();
    EXPECT_EQ(end["message"], c.message);
    expect_failure_text(end["error"], c.error);
    if (c.error == DOWNLOAD_FAILED) {
      // The general sentence alone is not enough; the reason for the failure has to follow it.
      EXPECT_GT(end["error"].get<std::string>().size(), DOWNLOAD_FAILED.size());
    }
    const bool installed = c.error.empty();
    EXPECT_EQ(files_in(folders().user_bin),
              installed ? (std::vector<std::string>{FFMPEG, FFPROBE}) : std::vector<std::string>{FFPROBE});
    // This holds for the successful case as well: an archive without ffprobe leaves the old one
    // beside the new ffmpeg.
    EXPECT_EQ(read_text(folders().user_bin / FFPROBE), old_ffmpeg);
    EXPECT_FALSE(fs::exists(temp_zip()));
  }
}

// The hosts in order: a host whose download is missing, is not its published one or has
// no sum gives way to the next.
TEST_F(FfmpegInstall, TheFirstHostWithThePublishedDownloadWins) {
  // The two archives hold different ffmpeg bytes, so the installed file tells which host's zip was
  // used.
  const std::string second = make_zip({{"x/" + FFMPEG, new_ffmpeg()}});
  const std::string other = make_zip({{"x/" + FFMPEG, tool_saying("ffmpeg version other")}});
  const struct {
    std::string name;
    std::function<void()> first_host;
  } cases[] = {
      {"no zip", [] { World::get().route(ZIP_PATH_1, json_reply("gone", 404)); }},
      {"not the published zip",
       [&] {
         serve_first(other);
         // Replaces the matching sum that serve_first published with the sum of the other archive.
         // The line also carries a file name, unlike the bare hash of serve_first.
         World::get().route(SUMS_1, bytes_reply(sha256_hex(second) + "  ffmpeg-release-essentials.zip\n"));
       }},
      {"no sum", [&] { World::get().route(ZIP_PATH_1, bytes_reply(other)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the routes of the case before, and the hit counts with them, which is why each round
    // can expect exactly one hit on the second host.
    world.reset_routes();
    // The folder is not made again here, so the install has to create it.
    fs::remove_all(folders().user_bin);
    c.first_host();
    serve_second(second);
    EXPECT_EQ(run_install(), ended("ffmpeg 설치 완료", ""));
    EXPECT_EQ(read_text(folders().user_bin / FFMPEG), new_ffmpeg());
    EXPECT_EQ(world.hits(ZIP_PATH_2), 1);
  }
}

TEST_F(FfmpegInstall, BothSourcesFailWithTheLastOnesFailure) {
  const std::string zip = make_zip({{FFMPEG, new_ffmpeg()}});
  serve_first(zip);
  // Replaces only the zip's route; the first host's sum stays available.
  world.route(ZIP_PATH_1, json_reply("gone", 404));
  serve_second(make_zip({{FFMPEG, tool_saying("ffmpeg version other")}}));
  // The second host serves one archive and publishes the sum of another, so its failure is a
  // mismatch, while the first host's is a 404.
  world.route(SUMS_2, bytes_reply(sha256_hex(zip) + "  ffmpeg-master-latest-win64-gpl.zip\n"));
  const Json end = run_install();
  EXPECT_EQ(end["error"], DOWNLOAD_FAILED + "내려받은 ffmpeg가 공개된 검사값과 다릅니다.");
  EXPECT_FALSE(fs::exists(folders().user_bin / FFMPEG));
  EXPECT_FALSE(fs::exists(temp_zip()));

  // Now both hosts fail by status code, and the codes differ: the text must hold the second host's
  // 503 and not the first one's 404.
  world.route(ZIP_PATH_2, json_reply("busy", 503));
  const std::string error = run_install()["error"];
  EXPECT_EQ(error.rfind(DOWNLOAD_FAILED, 0), 0u) << error;
  EXPECT_NE(error.find("503"), std::string::npos) << error;
  EXPECT_EQ(error.find("404"), std::string::npos) << error;
}

TEST_F(FfmpegInstall, RedirectIsFollowed) {
  const std::string zip = make_zip({{FFMPEG, new_ffmpeg()}});
  serve_first(zip);
  world.route(ZIP_PATH_1, [](const httplib::Request&, httplib::Response& response) {
    // The target is a bare path, which the client has to resolve against the host it asked. The
    // sum is still fetched from SUMS_1.
    response.set_redirect("/moved/ffmpeg.zip");
  });
  world.route("/moved/ffmpeg.zip", bytes_reply(zip));
  EXPECT_EQ(run_install(), ended("ffmpeg 설치 완료", ""));
  EXPECT_EQ(read_text(folders().user_bin / FFMPEG), new_ffmpeg());
}

// Where the system's packages give ffmpeg, the request says which before anything is fetched.
TEST_F(FfmpegInstall, LinuxNamesThePackageInstead) {
  const Json before = maint().maint_record();
#ifdef _WIN32
  EXPECT_EQ(ffmpeg_advice(), "");
#else
  const std::string advice =
      "이 시스템에서는 ffmpeg를 시스템 패키지로 설치합니다. 터미널에서 \"sudo apt install ffmpeg\"를 실행해 주세요.";
  EXPECT_EQ(ffmpeg_advice(), advice);
  try {
    // The call has to throw before a task begins: the record stays equal to the one taken above,
    // and neither the zip nor its sum is requested.
    maint().install_ffmpeg();
    ADD_FAILURE() << "the install started";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), Failure::Kind::declined);
    EXPECT_EQ(std::string(failure.what()), advice);
  }
  EXPECT_EQ(maint().maint_record(), before);
  EXPECT_EQ(world.hits(ZIP_PATH_1) + world.hits(SUMS_1), 0);
#endif
  // The page's status carries the same advice on both platforms, empty on Windows.
  EXPECT_EQ(maint().tool_status()["ffmpeg_advice"], ffmpeg_advice());
}

TEST(DownloadStep, PercentAndMegabytes) {
  constexpr long long MIB = 1048576;
  // Downloading fills the scale up to 85 percent: 50 of 100 MiB gives 50 * 85 / 100 = 42.5, cut to
  // 42. The 16384 bytes would come to 0, but the step shows at least 2. An expected size of 0
  // means unknown, which gives a fixed 40 and a text without a total. Megabytes are cut as well,
  // so 5 MiB and 7 bytes read as 5MB.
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
  // A runnable ffmpeg of more than 3 MiB: a rule that never runs holds the rest.
  const std::string big_ffmpeg = stand_in_bytes(Script()
                                                    .on({.first = "-version"}, Steps().line("ffmpeg version big"))
                                                    .on({.first = "--never"}, Steps().line(std::string(3 * MIB, 'x'))));
  const std::string zip = make_zip({{FFMPEG, big_ffmpeg}});
  // Here the sum comes without a line feed after it, which has to work too.
  world.route(SUMS_1, bytes_reply(sha256_hex(zip)));
  for (const bool known_size : {true, false}) {
    SCOPED_TRACE(known_size ? "with Content-Length" : "chunked");
#ifdef _WIN32
    // Under wine, WinHTTP hands a chunked body over in small pieces, slowly: the first
    // mebibyte takes longer than the server holds the rest. A real Windows checks it.
    if (!known_size) continue;
#endif
    // Shared pointers, because the route's handler keeps copies of them and the server may still
    // hold it after this round's locals are gone.
    auto mutex = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto release = std::make_shared<bool>(false);
    // The first call, at offset 0, sends exactly one mebibyte. The next one waits for the release
    // and sends the rest. A call at the end of the zip finishes the chunked body, which has no
    // length to stop at.
    const auto provide = [=](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= zip.size()) {
        sink.done();
        return true;
      }
      if (offset >= MIB) {
        std::unique_lock<std::mutex> lock(*mutex);
        // The time limit lets the server's thread go on even if the test never releases it.
        cv->wait_for(lock, std::chrono::seconds(60), [&] { return *release; });
      }
      // Relies on the zip being larger than one mebibyte, which the 3 MiB rule in big_ffmpeg
      // ensures; otherwise the write would run past its end.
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
    // The same scale as in _download_step: a 4 MiB zip would give 85 / 4 = 21 percent and "1MB /
    // 4MB". Without a length it is the fixed 40.
    const Json expected_step =
        known_size ? running_task("ffmpeg", static_cast<int>(MIB * 85 / zip.size()),
                                  "내려받는 중 · 1MB / " + std::to_string(zip.size() / MIB) + "MB")
                   : running_task("ffmpeg", 40, "내려받는 중 · 1MB");
    maint()._install_ffmpeg_download();
    // The server holds the body at this point, so the record stays at this step long enough to be
    // polled. EXPECT and not ASSERT, so that the release below runs even after a failure.
    EXPECT_TRUE(wait_for([&] { return maint().maint_record() == expected_step; })) << maint().maint_record();
    {
      // The flag is set under the lock, so the server's thread cannot miss the change between
      // testing it and going to sleep.
      std::lock_guard<std::mutex> guard(*mutex);
      *release = true;
    }
    cv->notify_all();
    settle();
    EXPECT_EQ(maint().maint_record(), ended("ffmpeg 설치 완료", ""));
    EXPECT_EQ(read_text(folders().user_bin / FFMPEG), big_ffmpeg);
  }
}

}  // namespace
}  // namespace dabori::test
