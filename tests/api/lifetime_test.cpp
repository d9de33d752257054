// No engine outlives the program, however it ends; probes take turns; a crash leaves
// nothing behind that the next start keeps.
#include <chrono>
#include <thread>
#include <vector>

#include <httplib.h>

#include "api_fixture.h"
#include "support/fake_engine.h"

namespace dabori::test {

namespace {

bool all_ended(const std::vector<long>& pids) {
  return std::none_of(pids.begin(), pids.end(), [](long pid) { return process_alive(pid); });
}

TEST_F(ApiTest, AKilledProgramLeavesNoEngineRunning) {
  const Answer queued = post("/api/download", Json{{"urls", {"https://example.test/tree1"}}});
  ASSERT_EQ(queued.status, 200);
  ASSERT_TRUE(wait_for([&] { return pids_named("pid.tree1").size() == 2; }));
  const std::vector<long> engines = pids_named("pid.tree1");
  ASSERT_TRUE(std::all_of(engines.begin(), engines.end(), process_alive));

  kill_program();
  EXPECT_TRUE(wait_for([&] { return all_ended(engines); }, std::chrono::seconds(20)))
      << "the engine or the program beside it outlived a killed program";
  restart();  // the fixture's own end expects a running program
}

TEST_F(ApiTest, ProbesTakeTurnsAndShutdownEndsThoseThatRun) {
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    // Each its own client of this program: the fixture's own is for the next one.
    clients.emplace_back([port = program_port(), i] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(120);
      client.Post("/api/info", Json{{"url", "https://example.test/gated" + std::to_string(i)}}.dump(), "application/json");
    });
  }
  ASSERT_TRUE(wait_for([&] { return pids_named("pid.gated").size() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<long> probes = pids_named("pid.gated");
  EXPECT_EQ(probes.size(), 3u) << "more probes than three ran at once";

  restart();  // a clean stop, as when the window closes
  EXPECT_TRUE(wait_for([&] { return all_ended(probes); }, std::chrono::seconds(20)))
      << "a probe outlived the program";
  for (auto& client : clients) client.join();
}

TEST_F(ApiTest, AStartRemovesTheTemporaryFilesThatACrashLeft) {
  // A settings write cut short, a picker's answer that nobody read, installs killed midway.
  fs::create_directories(home.user_bin());
  const std::vector<fs::path> stale = {home.data() / "config.json.tmp123456_7", home.data() / "_pick_0123abcd.txt",
                                       home.data() / "_deno_dl.zip",           home.data() / "_ffmpeg_dl.zip",
                                       home.user_bin() / "deno.part",          home.user_bin() / "yt-dlp.part",
                                       // Windows' names, and what the engine's own update leaves of one
                                       home.user_bin() / "ffmpeg.part.exe",    home.user_bin() / "yt-dlp.part.exe.old"};
  const fs::path fresh = home.data() / "config.json.tmp654321_0";  // another copy may be writing it
  const fs::path other = home.data() / "notes.tmp";
  const fs::path tool = home.user_bin() / "deno";
  const fs::path look_alike = home.user_bin() / "deno.partner";
  for (const fs::path& file : stale) {
    write_text(file, "{\"outdir\": ");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  for (const fs::path& file : {fresh, other, tool, look_alike}) {
    write_text(file, "{\"outdir\": ");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(file == fresh ? 0 : 5));
  }

  restart();
  for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(tool));
  EXPECT_TRUE(fs::exists(look_alike));
}

}  // namespace

}  // namespace dabori::test
