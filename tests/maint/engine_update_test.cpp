// The engine update task: fake engines for its outcomes, and the real yt-dlp once.
#include <condition_variable>

#include "maint_world.h"

namespace dabori::test {
namespace {

using EngineUpdate = MaintTest;

Json run_engine_update() {
  update_engine();
  settle();
  return maint_record();
}

struct UpdateCase {
  std::string name;
  std::string version;  // empty: "--version" fails
  std::string update_output;
  int update_code;
  std::string message;
  std::string error;
};

TEST_F(EngineUpdate, EndsWithTheEnginesAnswer) {
  std::string long_output;
  for (int i = 0; i < 2000; ++i) long_output += i % 2 ? "가" : "x";  // 2,000 characters
  const std::vector<UpdateCase> cases = {
      {"up to date", "2025.01.01", "Latest version: 2025.01.01\nyt-dlp is UP To dAtE (2025.01.01)", 0,
       "이미 최신입니다 (버전 2025.01.01)", ""},
      {"up to date, no version", "", "yt-dlp is up to date", 0, "이미 최신입니다", ""},
      {"updated", "2025.02.02", "Updating to 2025.02.02\nUpdated yt-dlp to 2025.02.02", 0,
       "엔진을 최신 2025.02.02 버전으로 업데이트했습니다", ""},
      {"updated, no version", "", "Updated yt-dlp", 0, "엔진 업데이트 완료", ""},
      {"failing, long output", "2025.01.01", long_output, 1, "", "업데이트 실패\n" + long_output.substr(long_output.size() - 1200)},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_fake_engine(engine_in(USER_BIN), c.version, c.update_output, c.update_code);
    const Json end = run_engine_update();
    EXPECT_EQ(end, (Json{{"busy", false}, {"what", "engine"}, {"percent", 100}, {"message", c.message},
                         {"error", c.error}}));
  }
  // 600 characters: 300 of "x" and 300 of the three-byte "가".
  EXPECT_EQ(cases.back().error.size(), std::string("업데이트 실패\n").size() + 300 + 900);
}

TEST_F(EngineUpdate, CopiesAnEngineFromElsewhereIntoTheUserFolder) {
  const fs::path log = world.root / "copy-runs.log";
  fs::remove(log);
  const fs::path original = write_fake_engine(engine_in(world.sysbin), "2025.03.03", "yt-dlp is up to date", 0, log);
  const std::string original_text = read_text(original);

  const Json end = run_engine_update();
  EXPECT_EQ(end["message"], "이미 최신입니다 (버전 2025.03.03)");
  const fs::path copy = engine_in(USER_BIN);
  ASSERT_TRUE(fs::is_regular_file(copy));
  EXPECT_EQ(read_text(copy), original_text);
  EXPECT_EQ(fs::status(copy).permissions(), fs::status(original).permissions());
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(original));
  EXPECT_EQ(read_text(original), original_text);
  // "-U" ran on the copy; the copy is the engine found from now on.
  EXPECT_NE(read_text(log).find(to_utf8(copy) + " -U\n"), std::string::npos) << read_text(log);
  EXPECT_EQ(read_text(log).find(to_utf8(original) + " -U"), std::string::npos);
  EXPECT_EQ(ytdlp_path(), to_utf8(copy));
  EXPECT_FALSE(fs::exists(copy.string() + ".part"));
}

TEST_F(EngineUpdate, NoEngine) {
  EXPECT_EQ(run_engine_update(), (Json{{"busy", false}, {"what", "engine"}, {"percent", 100}, {"message", ""},
                                       {"error", "yt-dlp를 찾지 못했습니다."}}));
}

TEST_F(EngineUpdate, FolderThatCannotBeMadeIsAFailureText) {
  write_fake_engine(engine_in(world.sysbin), "1.0", "up to date");
  fs::remove_all(USER_BIN);
  write_text(USER_BIN, "a file where the folder belongs");
  const Json end = run_engine_update();
  fs::remove(USER_BIN);
  fs::create_directories(USER_BIN);
  EXPECT_EQ(end["message"], "");
  EXPECT_EQ(end["error"].get<std::string>().rfind("OSError: ", 0), 0u) << end["error"];
}

// The real engine, copied from the system folder: without internet its "-U" fails, and the
// system's copy stays as it was.
TEST_F(EngineUpdate, RealEngineUpdatesOnlyItsCopy) {
  const fs::path system_engine = "/usr/bin/yt-dlp";
  if (!fs::exists(system_engine)) GTEST_SKIP() << "no yt-dlp installed";
  const std::string system_text = read_text(system_engine);
  const auto system_time = fs::last_write_time(system_engine);
  setenv("PATH", "/usr/bin:/bin", 1);
  // Whatever the network, the engine's requests end at a closed loopback port.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
  const Json end = run_engine_update();
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
  setenv("PATH", world.sysbin.c_str(), 1);

  EXPECT_EQ(end["message"], "");
  const std::string error = end["error"];
  EXPECT_EQ(error.rfind("업데이트 실패\n", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("업데이트 실패\n").size());
  EXPECT_EQ(read_text(engine_in(USER_BIN)), system_text);
  EXPECT_EQ(read_text(system_engine), system_text);
  EXPECT_EQ(fs::last_write_time(system_engine), system_time);
}

using MaintTask = MaintTest;

TEST_F(MaintTask, SecondStartWhileATaskRunsChangesNothing) {
  const fs::path log = world.root / "busy-runs.log";
  const fs::path gate = world.root / "gate";
  fs::remove(log);
  fs::remove(gate);
  // "-U" waits until the test opens the gate (at most a minute).
  write_executable(engine_in(USER_BIN),
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n"
                   "if [ \"$1\" = -U ]; then i=0; while [ ! -e '" + gate.string() + "' ] && [ $i -lt 1200 ]; do "
                   "/bin/sleep 0.05; i=$((i+1)); done; echo up to date; fi\n"
                   "[ \"$1\" = --version ] && echo 1.0\nexit 0\n");
  update_engine();
  ASSERT_TRUE(eventually([&] { return read_text(log).find("-U") != std::string::npos; }));
  const Json running = maint_record();
  EXPECT_EQ(running, (Json{{"busy", true}, {"what", "engine"}, {"percent", 55}, {"message", "최신 버전을 확인하는 중"},
                           {"error", ""}}));
  update_engine();
  install_ffmpeg();
  EXPECT_EQ(maint_record(), running);
  write_text(gate, "");
  settle();
  EXPECT_EQ(maint_record()["message"], "이미 최신입니다 (버전 1.0)");
  const std::string runs = read_text(log);
  EXPECT_EQ(runs.find("-U"), runs.rfind("-U")) << "one task only: " << runs;
  EXPECT_EQ(world.hits(STABLE_API), 1) << "the task's end starts a release check";
}

}  // namespace
}  // namespace dabori::test
