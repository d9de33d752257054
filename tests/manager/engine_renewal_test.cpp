// Jobs that fail because the engine is too old for the site: the real engine update (the
// stand-in's "-U"), once for however many fail, and one more run of each when the version
// changed.
#include <gtest/gtest.h>

#include <atomic>

#include "app/engine/engine.h"
#include "app/maint/maint.h"
#include "support/fake_engine.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

using test::FakeEngine;
using test::Script;
using test::Steps;
using test::TempHome;
using test::wait_for;

const std::string OLD_VERSION = "2020.01.01";
const std::string NEW_VERSION = "2099.12.31";
const std::string TOO_OLD = "엔진(yt-dlp)이 유튜브의 최근 변경을 따라가지 못했습니다.\n→ [엔진 업데이트 후 재시도]를 눌러 주세요.";

// The engine's own texts that say it is too old for the site.
const std::string SIGNS[] = {
    "ERROR: [youtube] abcdefghijk: Unable to extract initial player response; please report this issue on "
    "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on "
    "the latest version using yt-dlp -U",
    "ERROR: [youtube] abcdefghijk: Confirm you are on the latest version using yt-dlp -U",
    "ERROR: [youtube] abcdefghijk: please report this issue on https://github.com/yt-dlp/yt-dlp/issues",
    "ERROR: [youtube] abcdefghijk: nsig extraction failed: You may experience throttling for some formats",
    "ERROR: [youtube] abcdefghijk: Signature extraction failed: Some formats may be missing",
    "WARNING: [youtube] abcdefghijk: Some formats may be missing\n"
    "ERROR: [youtube] abcdefghijk: Requested format is not available. Use --list-formats",
};

// How "-U" ends.
enum class Update { changes, up_to_date, fails };

// An engine of OLD_VERSION whose downloads fail with `sign` until a "-U" has changed it, after
// which it is NEW_VERSION and its downloads save their video; "-U" waits for the gate
// "update" when `gated`.
Script aging_engine(const std::string& sign, Update update, bool gated = false) {
  Steps self_update = gated ? Steps().gate("update") : Steps();
  switch (update) {
    case Update::changes: self_update.mark("updated").line("Updated yt-dlp to " + NEW_VERSION); break;
    case Update::up_to_date: self_update.line("yt-dlp is up to date (" + OLD_VERSION + ")"); break;
    case Update::fails: self_update.line("ERROR: Unable to write to the program's folder").exit(1); break;
  }
  return Script()
      .on({.first = "-U"}, self_update)
      .on({.first = "--version", .marked = "updated"}, Steps().line(NEW_VERSION))
      .on({.first = "--version"}, Steps().line(OLD_VERSION))
      .on({.marked = "updated"}, Steps().save("{url}.mp4"))
      .on({}, Steps().print(sign + "\n").exit(1));
}

class EngineRenewalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (manager) {
      manager->shutdown_all();
      EXPECT_TRUE(wait_for([&] { return manager.use_count() == 1; }));
    }
    // The update's threads and the release check it starts end on their own.
    if (maintenance) {
      EXPECT_TRUE(wait_for([&] {
        return !maintenance->maint_record()["busy"].get<bool>() && !maintenance->update_info()["checking"].get<bool>();
      }));
    }
  }

  // For the next case of a table: a fresh engine, manager and upkeep.
  void restart() {
    TearDown();
    engine.reset();
    fs::remove_all(home.root / "engine");
    fs::remove_all(out);
  }

  void start(const Script& script, int slots = 1) {
    engine = std::make_unique<FakeEngine>(home, script);
    // A runtime is there: the engine's age, not a missing runtime, explains lost formats.
    test::write_stand_in(home.folders.user_bin / DENO_NAME, test::deno_stand_in());
    // Nothing may leave the machine: the release file and the release check meet a closed port.
    const std::string closed = "https://127.0.0.1:9";
    maintenance = Maintenance::make(home.folders, RemoteHosts{closed, {closed, closed}, closed, closed});
    manager = std::make_shared<Manager>(home.folders, slots);
    manager->keep_engine_current(EngineRenewal::make(maintenance, [this] { return clock_seconds.load(); }));
  }

  std::shared_ptr<Job> add(const std::string& url) {
    return manager->add(url, std::make_shared<const Json>(Json{{"outdir", to_utf8(out)}, {"mode", "video"}}));
  }

  static JobFields final_fields(const std::shared_ptr<Job>& job) {
    EXPECT_TRUE(wait_for([&] { return job->finished(); })) << job->url;
    return job->read();
  }
  static bool updating(const std::shared_ptr<Job>& job) {
    const JobFields f = job->read();
    return f.state == JobState::running && f.step == Step::updating_engine;
  }

  int updates() const { return engine->runs("-U"); }

  void expect_done_after_two_runs(const std::shared_ptr<Job>& job) const {
    const JobFields f = final_fields(job);
    EXPECT_EQ(f.state, JobState::done) << f.error;
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.files, std::vector<std::string>{to_utf8(out / (job->url + ".mp4"))});
    EXPECT_EQ(engine->runs(job->url), 2) << job->url;
  }
  // One run, and the worded failure with its control.
  void expect_worded_failure(const std::shared_ptr<Job>& job, const std::string& sign) const {
    const JobFields f = final_fields(job);
    EXPECT_EQ(f.state, JobState::error);
    EXPECT_EQ(f.error.substr(0, TOO_OLD.size()), TOO_OLD) << f.error;
    EXPECT_NE(f.error.find(sign.substr(sign.rfind("ERROR: ") + 7)), std::string::npos) << f.error;
    EXPECT_EQ(job->as_dict()["remedies"], Json::array({"engine_update"}));
    EXPECT_EQ(engine->runs(job->url), 1) << job->url;
  }

  TempHome home;
  fs::path out = home.root / "out";
  std::atomic<double> clock_seconds{1000};
  std::unique_ptr<FakeEngine> engine;
  std::shared_ptr<Maintenance> maintenance;
  std::shared_ptr<Manager> manager;
};

TEST_F(EngineRenewalTest, EachSignUpdatesTheEngineOnceAndTheJobEndsDone) {
  for (const std::string& sign : SIGNS) {
    SCOPED_TRACE(sign);
    restart();
    start(aging_engine(sign, Update::changes));
    const auto job = add("sign");
    expect_done_after_two_runs(job);
    EXPECT_EQ(updates(), 1);
  }
}

TEST_F(EngineRenewalTest, TheCardShowsTheUpdateWhileItRuns) {
  start(aging_engine(SIGNS[0], Update::changes, true));
  const auto job = add("shown");
  ASSERT_TRUE(wait_for([&] { return updating(job); }));
  const Json record = job->as_dict();
  EXPECT_EQ(record["state"], "running");
  EXPECT_EQ(record["step"], "updating_engine");
  EXPECT_EQ(record["phase"], "엔진을 최신으로 바꾸고 다시 받는 중");
  engine->open_gate("update");
  expect_done_after_two_runs(job);
  EXPECT_EQ(maintenance->maint_record()["message"], "엔진을 최신 " + NEW_VERSION + " 버전으로 업데이트했습니다");
}

TEST_F(EngineRenewalTest, FiveFailingAtOnceShareOneUpdateAndEachRunsAgain) {
  start(aging_engine(SIGNS[0], Update::changes, true), 5);
  std::vector<std::shared_ptr<Job>> jobs;
  for (const char* url : {"j1", "j2", "j3", "j4", "j5"}) jobs.push_back(add(url));
  // Every one has failed and waits before the update may end.
  ASSERT_TRUE(wait_for([&] { return std::all_of(jobs.begin(), jobs.end(), updating); }));
  engine->open_gate("update");
  for (const auto& job : jobs) expect_done_after_two_runs(job);
  EXPECT_EQ(updates(), 1);
}

TEST_F(EngineRenewalTest, AnUpdateThatChangesNothingRunsNoJobAgainAndNoneForAnHour) {
  for (const Update update : {Update::up_to_date, Update::fails}) {
    SCOPED_TRACE(update == Update::fails ? "fails" : "up to date");
    restart();
    start(aging_engine(SIGNS[0], update));
    expect_worded_failure(add("first"), SIGNS[0]);
    EXPECT_EQ(updates(), 1);
    clock_seconds = clock_seconds + EngineRenewal::SPACING - 1;
    expect_worded_failure(add("second"), SIGNS[0]);
    EXPECT_EQ(updates(), 1);
    // An hour on, a failure may try again.
    clock_seconds = clock_seconds + 1;
    expect_worded_failure(add("third"), SIGNS[0]);
    EXPECT_EQ(updates(), 2);
  }
}

TEST_F(EngineRenewalTest, WithTheSettingOffTheEngineIsLeftAsItIs) {
  save_config(home.folders, Json{{"engine_self_update", false}});
  start(aging_engine(SIGNS[0], Update::changes));
  expect_worded_failure(add("off"), SIGNS[0]);
  EXPECT_EQ(updates(), 0);
}

TEST_F(EngineRenewalTest, ACancelWhileTheUpdateRunsEndsTheJobAndTheUpdateGoesOn) {
  start(aging_engine(SIGNS[0], Update::changes, true), 2);
  const auto canceled = add("canceled");
  const auto waiting = add("waiting");
  ASSERT_TRUE(wait_for([&] { return updating(canceled) && updating(waiting); }));
  manager->cancel(canceled->id);
  EXPECT_EQ(final_fields(canceled).state, JobState::canceled);
  engine->open_gate("update");
  expect_done_after_two_runs(waiting);
  EXPECT_EQ(engine->runs("canceled"), 1);
  EXPECT_EQ(updates(), 1);
}

// Failures the engine's age does not explain never start an update.
TEST_F(EngineRenewalTest, OtherFailuresLeaveTheEngineAlone) {
  const std::string others[] = {
      "ERROR: [youtube] x: Private video. Sign in if you've been granted access to this video",
      "ERROR: [youtube] x: Requested format is not available. Use --list-formats",
      "ERROR: [youtube] x: Unable to download API page: <urlopen error [Errno 111] Connection refused>; please "
      "report this issue on https://github.com/yt-dlp/yt-dlp/issues",
  };
  start(Script().on({}, Steps().read("{control}/sign.{url}", "sign").print("{sign}\n").exit(1)), 3);
  std::vector<std::shared_ptr<Job>> jobs;
  for (std::size_t i = 0; i < std::size(others); ++i) {
    const std::string url = "other" + std::to_string(i);
    test::write_text(engine->control() / ("sign." + url), others[i]);
    jobs.push_back(add(url));
  }
  for (const auto& job : jobs) {
    const JobFields f = final_fields(job);
    EXPECT_EQ(f.state, JobState::error);
    EXPECT_EQ(f.error.find("엔진(yt-dlp)이"), std::string::npos) << f.error;
    EXPECT_EQ(engine->runs(job->url), 1);
  }
  EXPECT_EQ(updates(), 0);
}

}  // namespace
}  // namespace dabori
