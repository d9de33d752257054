// The engine kept current without the user: the update that a job waits for, the update at
// start when the release check knows a newer engine, and a lost format blamed on the engine
// only while a newer one is known.
#include "app/engine/engine.h"
#include "base/clock.h"
#include "maint_world.h"

namespace dabori::test {
namespace {

const std::string OLD_VERSION = "2020.01.01";
const std::string NEW_VERSION = "2099.12.31";
const std::string NEWER_RELEASE = R"({"tag_name": "2099.12.31"})";

class EngineSelfUpdate : public MaintTest {
 protected:
  void SetUp() override {
    MaintTest::SetUp();
    fs::remove_all(control);
    fs::create_directories(control);
    fs::remove(folders().data / Maintenance::SELF_UPDATE_FILE);
    save_config(folders(), Json::object());
  }
  void TearDown() override {
    maint().update_outdated_engine_when(nullptr);
    MaintTest::TearDown();
  }

  // OLD_VERSION until "-U" (which does what `update` says) has marked it updated, then
  // NEW_VERSION; a download fails with `failure` until then and saves its video after.
  void install_engine(const Steps& update, const std::string& failure = "ERROR: nothing to do here") const {
    write_stand_in(engine_in(folders().user_bin),
                   Script()
                       .control(to_utf8(control))
                       .always(Steps().append(to_utf8(control / "runs.log"), "{1}\n"))
                       .on({.first = "-U"}, update)
                       .on({.first = "--version", .marked = "updated"}, Steps().line(NEW_VERSION))
                       .on({.first = "--version"}, Steps().line(OLD_VERSION))
                       .on({.marked = "updated"}, Steps().save("{url}.mp4"))
                       .on({}, Steps().line(failure).exit(1)));
  }
  static Steps changing() { return Steps().mark("updated").line("Updated yt-dlp to " + NEW_VERSION); }

  int updates() const {
    const std::string runs = read_text(control / "runs.log");
    int count = 0;
    for (std::size_t at = runs.find("-U\n"); at != std::string::npos; at = runs.find("-U\n", at + 1)) ++count;
    return count;
  }

  // A release check that has ended, with whatever update it started.
  void check_at_start(Maintenance& maintenance, bool idle = true) {
    maintenance.update_outdated_engine_when([idle] { return idle; });
    maintenance.check_engine_update(true);
    settle(maintenance);
  }

  fs::path control = world.root / "self-update";
};

TEST_F(EngineSelfUpdate, AJobWaitsForTheUpdateAndHearsWhetherTheVersionChanged) {
  const struct {
    std::string name;
    Steps update;
    bool changed;
  } cases[] = {
      {"changed", changing(), true},
      {"up to date", Steps().line("yt-dlp is up to date (" + OLD_VERSION + ")"), false},
      {"failed", Steps().line("ERROR: Unable to write").exit(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(control / "updated");
    install_engine(c.update);
    EXPECT_EQ(maint().update_engine_and_wait(), c.changed);
    EXPECT_FALSE(maint().maint_record()["busy"].get<bool>());
    settle();
  }
}

TEST_F(EngineSelfUpdate, AnUpdateUnderWayIsTheOneAJobWaitsFor) {
  fs::remove(control / "gate");
  install_engine(Steps().await("gate", 60).mark("updated").line("Updated yt-dlp to " + NEW_VERSION));
  maint().update_engine();
  ASSERT_TRUE(wait_for([&] { return updates() == 1; }));
  std::atomic<int> answer = -1;
  std::thread job([&] { answer = maint().update_engine_and_wait(); });
  write_text(control / "gate", "");
  job.join();
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(updates(), 1);
}

TEST_F(EngineSelfUpdate, ANewerReleaseAtStartUpdatesInTheBackgroundOnceADay) {
  install_engine(changing());
  world.route(STABLE_API, json_reply(NEWER_RELEASE));
  check_at_start(maint());
  EXPECT_EQ(updates(), 1);
  const Json task = maint().maint_record();
  EXPECT_EQ(task["what"], "engine");
  EXPECT_EQ(task["message"], "엔진을 최신 " + NEW_VERSION + " 버전으로 업데이트했습니다");
  EXPECT_EQ(task["error"], "");
  // The task's end emptied the record: the engine is no longer called outdated.
  EXPECT_EQ(maint().update_info()["outdated"], false);

  // The next start of the program, within the day, with the engine outdated again.
  fs::remove(control / "updated");
  const std::shared_ptr<Maintenance> next_start = Maintenance::make(folders(), maint().hosts());
  check_at_start(*next_start);
  EXPECT_EQ(next_start->update_info()["outdated"], true);
  EXPECT_EQ(updates(), 1);

  // A day later it may update again.
  write_text(folders().data / Maintenance::SELF_UPDATE_FILE,
             Json{{"started", now_seconds() - Maintenance::SELF_UPDATE_SPACING - 1}}.dump());
  const std::shared_ptr<Maintenance> day_later = Maintenance::make(folders(), maint().hosts());
  check_at_start(*day_later);
  EXPECT_EQ(updates(), 2);
}

TEST_F(EngineSelfUpdate, NoUpdateAtStartUnlessEverythingAllowsIt) {
  const struct {
    std::string name;
    std::string release;
    int status;
    bool setting;
    bool idle;
  } cases[] = {
      {"the setting off", NEWER_RELEASE, 200, false, true},
      {"a job runs", NEWER_RELEASE, 200, true, false},
      {"the engine current", R"({"tag_name": "2020.01.01"})", 200, true, true},
      {"the check failed", NEWER_RELEASE, 503, true, true},
  };
  install_engine(changing());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save_config(folders(), Json{{"engine_self_update", c.setting}});
    world.route(STABLE_API, json_reply(c.release, c.status));
    check_at_start(maint(), c.idle);
    EXPECT_EQ(updates(), 0);
    EXPECT_FALSE(fs::exists(folders().data / Maintenance::SELF_UPDATE_FILE));
  }
  // A check that failed decided nothing; the next that succeeds does, and only that one.
  world.route(STABLE_API, json_reply(NEWER_RELEASE));
  maint().check_engine_update(true);
  settle();
  EXPECT_EQ(updates(), 1);
  fs::remove(control / "updated");
  fs::remove(folders().data / Maintenance::SELF_UPDATE_FILE);
  maint()._clear_tool_cache();
  maint().check_engine_update(true);
  settle();
  EXPECT_EQ(maint().update_info()["outdated"], true);
  EXPECT_EQ(updates(), 1);
}

// "Requested format is not available" is the engine's age while the release check knows a
// newer engine, and the chosen quality's fault otherwise.
TEST_F(EngineSelfUpdate, ALostFormatUpdatesTheEngineOnlyWhileANewerOneIsKnown) {
  const std::string lost = "ERROR: [youtube] x: Requested format is not available. Use --list-formats";
  install_engine(changing(), lost);
  write_stand_in(folders().user_bin / DENO_NAME, deno_stand_in());
  const fs::path out = world.root / "lost-out";
  auto manager = std::make_shared<Manager>(folders(), 1);
  manager->keep_engine_current(EngineRenewal::make(World::get().maint));
  const auto finished = [&](const std::string& url) {
    const auto job = manager->add(url, std::make_shared<const Json>(Json{{"outdir", to_utf8(out)}}));
    EXPECT_TRUE(wait_for([&] { return job->finished(); }));
    return job->read();
  };

  world.route(STABLE_API, json_reply(R"({"tag_name": "2020.01.01"})"));
  maint().check_engine_update(true);
  settle();
  const JobFields quality = finished("current");
  EXPECT_EQ(quality.error.rfind("고른 화질이 이 영상에 없습니다.", 0), 0u) << quality.error;
  EXPECT_EQ(updates(), 0);

  world.route(STABLE_API, json_reply(NEWER_RELEASE));
  maint().check_engine_update(true);
  settle();
  const JobFields renewed = finished("outdated");
  EXPECT_EQ(renewed.state, JobState::done) << renewed.error;
  EXPECT_EQ(renewed.files, std::vector<std::string>{to_utf8(out / "outdated.mp4")});
  EXPECT_EQ(updates(), 1);
  settle();
  manager->shutdown_all();
}

}  // namespace
}  // namespace dabori::test
