// Linux: every engine runs under its supervisor, the small program in _internal beside the
// program; without it no engine runs at all, unwatched or otherwise.
#include <cerrno>
#include <cstring>

#include "api_fixture.h"

namespace dabori::test {

namespace {

TEST_F(ApiTest, WithoutItsSupervisorTheProgramRunsNoEngineAndSaysWhy) {
  const fs::path app = home.root / "app";
  fs::create_directories(app / "_internal");
  const fs::path exe = app / fs::path(DABORI_EXE).filename();
  std::error_code ec;
  fs::create_hard_link(DABORI_EXE, exe, ec);  // the running program then names this folder
  if (ec) fs::copy_file(DABORI_EXE, exe);
  program_exe = exe;
  restart();

  const Answer queued = post("/api/download", Json{{"urls", {"https://example.test/slow1"}}});
  ASSERT_EQ(queued.status, 200) << queued.text;
  const std::string id = queued.body["ids"][0].get<std::string>();
  ASSERT_TRUE(wait_for_state(id, "error")) << job(id);
  EXPECT_EQ(job(id)["error"], "시스템 오류: 보조 프로그램(_internal/dabori-supervisor)을 실행하지 못했습니다: " +
                                  std::string(std::strerror(ENOENT)));
  EXPECT_TRUE(runs_with("slow1").empty()) << "the engine ran without its supervisor";
}

}  // namespace

}  // namespace dabori::test
