// The job manager against a scripted engine: slots, cancel at every point, the one retry,
// the outcome, the table limit, shutdown and concurrent requests, and engines that misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "app/engine/engine.h"
#include "support/fake_engine.h"
#include "support/temp_home.h"

namespace dabori {

// Runs the job manager against a scripted engine and judges it from outside, by job fields, the
// files on disk, the engine's run counts and the life of its processes. A case installs a script,
// starts a manager and adds jobs. The script leaves marks and stops at gates, so a case can hold
// an engine at a known point, act there and then let it go on. Work goes on in other threads, so
// cases wait for a condition instead of sleeping. Later cases read the job list through versions,
// as a polling page would, and listen to job events through an observer.
class JobInspector {
 public:
  // Hands out the job's own mutex, not a copy, so whoever holds it blocks the real decision to
  // start. The class stays outside the unnamed namespace because a class in there would be a
  // different type from a dabori::JobInspector named elsewhere.
  static std::mutex& start_lock(Job& job) { return job.start_mutex_; }
};

namespace {

using test::FakeEngine;
using test::process_alive;
using test::TempHome;
using test::wait_for;

using test::Script;
using test::Stream;
using test::Steps;

// Runs until the test opens the gate named after the link, then saves a video.
const Steps GATED = Steps().mark("started.{url}").gate("{url}").save("{url}.mp4");

class ManagerTest : public ::testing::Test {
 protected:
  // Cancels whatever a case left running, then waits until the fixture's pointer is the only one
  // left. Without that wait a job thread could still use the temporary folder or the engine while
  // they are being destroyed.
  void TearDown() override {
    if (!manager) return;
    manager->shutdown_all();
    // Every job thread holds the manager until its end: none may stay blocked.
    EXPECT_TRUE(wait_for([&] { return manager.use_count() == 1; }));
  }

  // Must come before the first job is added: the waits and gates go through this pointer, which is
  // null until then.
  void install(const Script& script) { engine = std::make_unique<FakeEngine>(home, script); }

  // The short default delay keeps the retry cases quick; a case that wants to act during the wait
  // passes a long one.
  Manager& start(int slots, double retry_delay = 0.05) {
    manager = std::make_shared<Manager>(home.folders, slots, retry_delay);
    return *manager;
  }

  std::shared_ptr<const Json> opts(const std::string& mode = "video") const {
    return std::make_shared<const Json>(
        Json{{"outdir", to_utf8(out)}, {"mode", mode}, {"quality", "best"}});
  }
  // Options whose folder cannot be made: the job fails at once, before any engine.
  std::shared_ptr<const Json> unusable_opts() const {
    // A plain file stands where a parent folder would be needed, so making "sub" below it fails
    // whatever rights the user has.
    test::write_text(home.root / "a-file", "");
    return std::make_shared<const Json>(Json{{"outdir", to_utf8(home.root / "a-file" / "sub")}});
  }

  std::shared_ptr<Job> add(const std::string& url, const std::string& mode = "video") {
    return manager->add(url, opts(mode));
  }

  // Works only with scripts that leave the mark "started.{url}", as GATED does. A failed ASSERT in
  // a helper leaves only the helper, so the case itself goes on after a timeout.
  void wait_started(const std::string& url) const {
    ASSERT_TRUE(wait_for([&] { return engine->has_mark("started." + url); })) << url;
  }

  // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a timeout
  // the fields of the unfinished job come back, and the caller's own checks then fail as well.
  static JobFields final_fields(const std::shared_ptr<Job>& job) {
    EXPECT_TRUE(wait_for([&] { return job->finished(); })) << job->url;
    return job->read();
  }

  // The job's thread has ended when only the table and the test hold the job.
  static bool thread_ended(const std::shared_ptr<Job>& job, long holders = 2) {
    // The table and the case's own pointer make two holders; a thread still working on the job is
    // a third. A finished state does not prove this, since the thread may hold the job a little
    // longer. A case that keeps further copies must raise the number.
    return wait_for([&] { return job.use_count() <= holders; });
  }

  // The order of these members matters: the output path is built from the home, and destruction
  // runs backwards, so the manager goes first, then the engine, and the temporary home last.
  TempHome home;
  fs::path out = home.root / "out";
  std::unique_ptr<FakeEngine> engine;
  std::shared_ptr<Manager> manager;
};

// Values that are not numbers, the text "4" and true among them, give the default of 2. Numbers
// are brought into range: 0 and -4 become 1, and 1e300, which no int can hold, becomes 1 << 20,
// that is 1048576.
TEST(ConcurrencySetting, IsAWholeNumberOfAtLeastOne) {
  const struct {
    Json config;
    int slots;
  } cases[] = {
      {Json::object(), 2},
      {Json{{"concurrency", 3}}, 3},
      {Json{{"concurrency", 1}}, 1},
      {Json{{"concurrency", 0}}, 1},
      {Json{{"concurrency", -4}}, 1},
      {Json{{"concurrency", 2.9}}, 2},
      {Json{{"concurrency", "4"}}, 2},
      {Json{{"concurrency", true}}, 2},
      {Json{{"concurrency", nullptr}}, 2},
      {Json{{"concurrency", 1e300}}, 1 << 20},
      {Json::array(), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(concurrency_from(c.config), c.slots) << c.config.dump();
}

TEST_F(ManagerTest, RunsAtMostTheSavedNumberOfEngines) {
  install(GATED);
  // Saved before the manager is made, because the constructor without a slot count takes the
  // number from the saved settings.
  save_config(home.folders, Json{{"concurrency", 2}});
  manager = std::make_shared<Manager>(home.folders);
  std::vector<std::shared_ptr<Job>> jobs = {add("a"), add("b"), add("c")};

  // Returns the jobs whose engine has left its mark, in the order they were added, whichever two
  // of the three those are.
  auto started = [&] {
    std::vector<std::shared_ptr<Job>> now;
    for (const auto& job : jobs) {
      if (engine->has_mark("started." + job->url)) now.push_back(job);
    }
    return now;
  };
  ASSERT_TRUE(wait_for([&] { return started().size() == 2; }));
  const auto running = started();
  // With both slots held at gates, the job missing from the started ones is the one that waits.
  const auto waiting = *std::find_if(jobs.begin(), jobs.end(), [&](const auto& job) {
    return std::find(running.begin(), running.end(), job) == running.end();
  });
  EXPECT_EQ(waiting->read().state, JobState::queued);
  EXPECT_EQ(waiting->read().phase, "대기 중");
  EXPECT_EQ(running[0]->read().state, JobState::running);

  // Only one gate opens, so the waiting job can start only in the slot this one gives back; the
  // other running job is checked below to be still at its gate.
  engine->open_gate(running[0]->url);
  wait_started(waiting->url);
  EXPECT_EQ(final_fields(running[0]).phase, "완료");
  EXPECT_EQ(running[1]->read().state, JobState::running);

  engine->open_gate(running[1]->url);
  engine->open_gate(waiting->url);
  for (const auto& job : jobs) {
    const JobFields f = final_fields(job);
    EXPECT_EQ(f.state, JobState::done);
    EXPECT_EQ(f.percent, 100.0);
    EXPECT_EQ(f.files, std::vector<std::string>{to_utf8(out / (job->url + ".mp4"))});
  }
}

// Each engine run appends its link to one file. With a single slot the runs follow each other, so
// the file's lines are the order of the starts.
TEST_F(ManagerTest, TenJobsWithOneSlotStartInQueuedOrder) {
  install(Script()
              .always(Steps().append("{control}/order", "{url}\n"))
              .on({.url = "hold"}, Steps().gate("hold").save("{url}.mp4"))
              .on({}, Steps().save("{url}.mp4")));
  start(1);
  auto hold = add("hold");
  // The first job must own the slot before the others are added, so that all of them really queue
  // behind it.
  ASSERT_TRUE(wait_for([&] { return engine->runs("hold") == 1; }));
  std::vector<std::shared_ptr<Job>> jobs;
  std::string expected = "hold\n";
  for (int i = 0; i < 10; ++i) {
    jobs.push_back(add("j" + std::to_string(i)));
    expected += jobs.back()->url + "\n";
  }
  // Canceled while queued, this job must leave no line in the file, which is why its link is not
  // added to the expected text.
  auto canceled = add("canceled");
  manager->cancel(canceled->id);
  engine->open_gate("hold");
  for (const auto& job : jobs) EXPECT_EQ(final_fields(job).state, JobState::done);
  EXPECT_EQ(test::read_text(engine->control() / "order"), expected);
  EXPECT_EQ(engine->runs("canceled"), 0);
}

TEST_F(ManagerTest, CancelOfAQueuedJobEndsItAtOnceWithoutAnEngine) {
  install(GATED);
  start(1);
  auto first = add("first");
  wait_started("first");
  auto queued = add("queued");
  EXPECT_EQ(queued->read().stage(), Stage::queued);

  manager->cancel(queued->id);
  // Read without waiting: the cancel of a queued job has taken effect by the time the call
  // returns.
  EXPECT_EQ(queued->read().state, JobState::canceled);
  EXPECT_EQ(queued->read().stage(), Stage::canceled);
  EXPECT_EQ(queued->read().phase, "취소됨");
  // An unknown id must pass without any effect.
  manager->cancel("no-such-id");

  engine->open_gate("first");
  EXPECT_EQ(final_fields(first).state, JobState::done);
  // Once nothing but the table and this case holds the job, no thread can still start it, so the
  // count of zero runs below is final.
  ASSERT_TRUE(thread_ended(queued));
  EXPECT_EQ(engine->runs("queued"), 0);
  EXPECT_EQ(queued->read().state, JobState::canceled);

  manager->cancel(first->id);  // a finished job keeps its state
  EXPECT_EQ(first->read().state, JobState::done);
  EXPECT_EQ(first->read().phase, "완료");
}

// A link pasted again while its job is unfinished is that job, unless it asks for another
// mode, or for the sound alone in another format.
TEST_F(ManagerTest, TheSameLinkIsOneJobPerModeAndSoundFormat) {
  install(GATED);
  start(1);
  // Lays the choice over the usual options, so "mode" is replaced and "audio_format" is there only
  // when a row names it.
  const auto once = [&](const std::string& url, const Json& choice) {
    Json options = *opts();
    options.update(choice);
    return manager->add_once(url, std::make_shared<const Json>(std::move(options)));
  };
  const auto video = once("song", {{"mode", "video"}});
  // The video job now stays at its gate and keeps the only slot, so the two sound jobs below stay
  // queued. All three are unfinished throughout, which is the condition for being found again.
  wait_started("song");
  const auto m4a = once("song", {{"mode", "audio"}});
  const auto mp3 = once("song", {{"mode", "audio"}, {"audio_format", "mp3"}});
  EXPECT_NE(m4a, video);
  EXPECT_NE(mp3, m4a);
  // Each row asks again in another form and names the job it must get. The part of a link after
  // "#" does not make it another link.
  const struct {
    std::string url;
    Json choice;
    std::shared_ptr<Job> job;
  } cases[] = {
      {"song#t=5", {{"mode", "video"}}, video},
      {"song", {{"mode", "video"}, {"audio_format", "mp3"}}, video},  // a video has no sound format
      {"song", {{"mode", "audio"}, {"audio_format", "m4a"}}, m4a},
      {"song", {{"mode", "audio"}, {"audio_format", "flac"}}, m4a},   // read as M4A
      {"song", {{"mode", "audio"}, {"audio_format", "mp3"}}, mp3},
  };
  for (const auto& c : cases) EXPECT_EQ(once(c.url, c.choice), c.job) << c.url << " " << c.choice;
  // Eight requests in all, three first ones and five repeats, leave three jobs.
  EXPECT_EQ(manager->list().size(), 3u);
}

// The job holds a slot but has not started its engine yet; the test keeps it there by
// holding the job's lock, which guards the decision to start.
TEST_F(ManagerTest, CancelBetweenSlotAndStartNeverStartsTheEngine) {
  install(GATED);
  start(1);
  auto first = add("first");
  wait_started("first");
  auto job = add("late");

  // Taken before the gate opens; otherwise the late job could get the slot and start its engine
  // before the lock is held.
  std::unique_lock<std::mutex> hold(JobInspector::start_lock(*job));
  engine->open_gate("first");
  // The running state is set without the start lock, so it shows here while the engine is still
  // held back.
  ASSERT_TRUE(wait_for([&] { return job->read().state == JobState::running; }));
  EXPECT_EQ(job->read().phase, "정보 확인 중");
  EXPECT_EQ(job->read().step, Step::checking);
  // Canceling needs a thread of its own: called from here it could wait for the very lock this
  // thread holds.
  std::thread request([&] { manager->cancel(job->id); });
  // The request is recorded before the lock is needed. Waiting for it makes sure that the decision
  // to start, taken after the unlock, finds the cancel already there.
  ASSERT_TRUE(wait_for([&] { return job->cancel_requested(); }));
  hold.unlock();
  request.join();

  const JobFields f = final_fields(job);
  EXPECT_EQ(f.state, JobState::canceled);
  EXPECT_EQ(f.phase, "취소됨");
  // The job's thread must be gone before the runs are counted, or a late start could slip past the
  // check.
  ASSERT_TRUE(thread_ended(job));
  EXPECT_EQ(engine->runs("late"), 0);
}

// The engine leaves a helper in a session of its own that holds the output open, so the
// moment between the kill and the end of the output can be seen. The engine counts as
// started only once the helper has left its group, or the kill would take the helper too.
TEST_F(ManagerTest, CancelOfARunningJobKillsItsTreeAndEndsWhenTheOutputEnds) {
  // The sleeper stays in the engine's process group and must die with it, while the holder
  // survives the kill and keeps the output open until its gate opens. The gate "never" is not
  // opened, so the engine can end only by being killed.
  install(Script()
              .on({}, Steps()
                          .save("{url}.mp4")
                          .spawn("sleeper", "child")
                          .spawn("holder", "", true)
                          .await("holder")
                          .mark("started.{url}")
                          .gate("never"))
              .part("sleeper", Steps().sleep(300))
              .part("holder", Steps().mark("holder").gate("holder")));
  start(2);
  auto job = add("a");
  wait_started("a");
  // Both process ids are read while the processes run, so that their end can be checked after the
  // cancel.
  const long engine_pid = engine->pid_in("pid.a");
  const long child_pid = engine->pid_in("child");

  manager->cancel(job->id);
  ASSERT_TRUE(wait_for([&] { return !process_alive(engine_pid) && !process_alive(child_pid); }));
  // The processes are dead but the output is still open, so the job must not claim its final state
  // yet.
  EXPECT_EQ(job->read().state, JobState::running);

  engine->open_gate("holder");
  const JobFields f = final_fields(job);
  EXPECT_EQ(f.state, JobState::canceled);
  EXPECT_EQ(f.phase, "취소됨");
  EXPECT_TRUE(fs::exists(out / "a.mp4"));  // what the engine saved stays
}

TEST_F(ManagerTest, RemoveOfARunningJobDropsItAtOnceAndKillsItsEngine) {
  install(GATED);
  start(2);
  auto kept = add("kept");
  auto job = add("gone");
  wait_started("gone");
  const long engine_pid = engine->pid_in("pid.gone");

  // The table forgets the job at once, while the pointer held here keeps the object alive, so its
  // end can still be watched below.
  manager->remove(job->id);
  EXPECT_EQ(manager->get(job->id), nullptr);
  ASSERT_EQ(manager->snapshot().size(), 1u);
  // The job that stayed must be the one that was not removed, not just any single record.
  EXPECT_EQ(manager->snapshot()[0]["id"], kept->id);
  EXPECT_EQ(final_fields(job).state, JobState::canceled);
  EXPECT_TRUE(wait_for([&] { return !process_alive(engine_pid); }));
  manager->remove("no-such-id");
  EXPECT_EQ(manager->snapshot().size(), 1u);
}

TEST_F(ManagerTest, CancelDuringTheRetryWaitEndsWithoutASecondRun) {
  install(Steps().line("ERROR: Postprocessing: ffmpeg exited with code 1").exit(1));
  // The long delay keeps the job in its wait for the second run, so the cancel surely lands there.
  start(1, 60);
  auto job = add("a");
  ASSERT_TRUE(wait_for([&] { return job->read().phase == "잠시 후 다시 시도하는 중"; }));
  EXPECT_EQ(job->read().state, JobState::running);
  // During the wait the first failure is not shown as an error, since the second run may still
  // succeed.
  EXPECT_EQ(job->read().error, "");

  manager->cancel(job->id);
  EXPECT_EQ(final_fields(job).state, JobState::canceled);
  // If the thread has ended long before the delay is over, the cancel broke the wait; only then is
  // the count of one run final.
  ASSERT_TRUE(thread_ended(job));
  EXPECT_EQ(engine->runs("a"), 1);
}

// A second run needs both a failed exit and a failure of the tool itself. The rate limit names
// ffmpeg too but is not run again, and an exit code of zero with a saved file ends as done with a
// warning. The link "succeeds-second" fails once, leaves the mark "failed", and matches the marked
// rule on its next run.
TEST_F(ManagerTest, RetriesATransientToolFailureOnceOnly) {
  install(Script()
              .on({.url = "fails-twice"}, Steps().line("ERROR: Postprocessing: ffmpeg exited with code 1").exit(1))
              .on({.url = "succeeds-second", .marked = "failed"}, Steps().save("{url}.mp4"))
              .on({.url = "succeeds-second"}, Steps().mark("failed").line("ERROR: ffprobe not found").exit(1))
              .on({.url = "exit-zero"}, Steps().line("ERROR: ffmpeg exited with code 1").save("{url}.mp4"))
              .on({.url = "rate-limited"}, Steps().line("ERROR: ffmpeg: HTTP Error 429: Too Many Requests").exit(1)));
  start(4);
  // The last two columns are only the beginnings of the texts, so wording that follows them may
  // vary.
  const struct {
    const char* url;
    int runs;
    const char* state;
    const char* phase;
    const char* error_start;
    const char* warning_start;
  } cases[] = {
      {"fails-twice", 2, "error", "실패", "영상·음성을 합치는 중 오류가 났습니다(ffmpeg).", ""},
      {"succeeds-second", 2, "done", "완료", "", ""},
      {"exit-zero", 1, "done", "부분 완료 · 1개 저장", "", "영상·음성을 합치는 중 오류가"},
      {"rate-limited", 1, "error", "실패", "요청이 많아 유튜브가 잠시 막았습니다.", ""},
  };
  std::vector<std::shared_ptr<Job>> jobs;
  for (const auto& c : cases) jobs.push_back(add(c.url));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.url);
    const JobFields f = final_fields(jobs[i]);
    EXPECT_EQ(engine->runs(c.url), c.runs);
    EXPECT_EQ(state_name(f.state), c.state);
    EXPECT_EQ(f.phase, c.phase);
    EXPECT_TRUE(f.error.starts_with(c.error_start)) << f.error;
    EXPECT_TRUE(f.warning.starts_with(c.warning_start)) << f.warning;
    // An empty expected beginning matches any text, so the rows without an error need this check
    // that there really is none.
    EXPECT_EQ(f.error.empty(), std::string(c.error_start).empty()) << f.error;
  }
}

// Sets what the engine says and saves against the state, stage, phase and texts the job ends with.
// The same saved video is complete for a video job but only partial when subtitles were wanted as
// well.
TEST_F(ManagerTest, OutcomeFollowsWhatReachedTheDisk) {
  Steps chatty;
  for (int n = 1; n <= 10; ++n) chatty.line("line " + std::to_string(n));
  install(Script()
              .on({.url = "no-subs"}, Steps().save("{url}.mp4"))
              .on({.url = "complete"}, Steps().save("{url}.mp4"))
              .on({.url = "unknown-mode"}, Steps().save("{url}.mp4"))
              .on({.url = "existing"}, Steps().line("[download] {out}/{url}.mp4 has already been downloaded"))
              .on({.url = "silent"}, Steps().exit(0))
              .on({.url = "chatty"}, chatty.exit(1)));
  start(4);
  fs::create_directories(out);
  // The engine only reports this file and does not write it. It has to be on disk beforehand for
  // the job to end as skipped instead of failed.
  test::write_text(out / "existing.mp4", "old");
  const struct {
    const char* url;
    const char* mode;
    const char* state;
    const char* stage;
    const char* phase;
    const char* error;
    const char* warning;
  } cases[] = {
      {"complete", "video", "done", "done", "완료", "", ""},
      {"no-subs", "video_subs", "done", "partial", "부분 완료 · 자막 없음", "", "자막을 받지 못했습니다."},
      {"existing", "video", "done", "skipped", "이미 있던 파일입니다", "", ""},
      {"silent", "video", "error", "failed", "실패",
       "받은 파일이 없습니다. 라이브 방송(종료 후 받아 주세요)이거나 조건에 걸러진 영상일 수 있습니다.", ""},
      // The engine's last lines follow the program's own words, never stand for them.
      {"chatty", "video", "error", "failed", "실패",
       "받지 못했습니다. [다시 받기]로 한 번 더 해 보시고, 그래도 안 되면 위쪽의 [엔진 업데이트]를 눌러 주세요.\n\n"
       "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10", ""},
      // A mode no one knows wants nothing: whatever the engine saves, nothing counts.
      {"unknown-mode", "audio", "error", "failed", "실패",
       "받은 파일이 없습니다. 라이브 방송(종료 후 받아 주세요)이거나 조건에 걸러진 영상일 수 있습니다.", ""},
  };
  std::vector<std::shared_ptr<Job>> jobs;
  for (const auto& c : cases) jobs.push_back(add(c.url, c.mode));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.url);
    const JobFields f = final_fields(jobs[i]);
    EXPECT_EQ(state_name(f.state), c.state);
    EXPECT_EQ(stage_name(f.stage()), c.stage);
    // The record sent to a page must name the same stage as the fields do.
    EXPECT_EQ(jobs[i]->as_dict()["stage"], c.stage);
    EXPECT_EQ(f.phase, c.phase);
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.warning, c.warning);
    // Speed and remaining time belong to a running download, so a finished job must show neither,
    // however it ended.
    EXPECT_EQ(f.speed, 0.0);
    EXPECT_FALSE(f.eta.has_value());
  }
}

// None of these outputs may hang a job or lose its failure: unknown bytes, three million
// characters with or without a line end, a last line without a line feed, death by a signal, and a
// child process left behind.
TEST_F(ManagerTest, MisbehavingEngineOutputStillEndsEveryJob) {
  install(Script()
              // cp949 "한글", then a byte no encoding has
              .on({.url = "encodings"}, Steps().bytes("ERROR: \xC7\xD1\xB1\xDB\n").bytes("ERROR: \xFF" "bad\n").exit(1))
              .on({.url = "huge-line"}, Steps().repeat("a", 3000000).line("").save("{url}.mp4"))
              .on({.url = "huge-unended"}, Steps().repeat("a", 3000000).exit(1))
              .on({.url = "no-line-feed"}, Steps().print("ERROR: the last words").exit(1))
              .on({.url = "signal"}, Steps().line("half way").die())
              .on({.url = "leftover"}, Steps().spawn("sleeper", "child").save("{url}.mp4"))
              .part("sleeper", Steps().sleep(300)));
  start(3);
  const struct {
    const char* url;
    const char* state;
    const char* error_part;
  } cases[] = {
      {"encodings", "error", "한글\n\xEF\xBF\xBD" "bad"},
      {"huge-line", "done", ""},
      {"huge-unended", "error", "aaaa"},
      {"no-line-feed", "error", "the last words"},
      {"signal", "error", "half way"},
      {"leftover", "done", ""},
  };
  std::vector<std::shared_ptr<Job>> jobs;
  for (const auto& c : cases) jobs.push_back(add(c.url));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.url);
    const JobFields f = final_fields(jobs[i]);
    EXPECT_EQ(state_name(f.state), c.state);
    // An empty part is found in any text, so for the rows that end as done only the state counts.
    // The message is cut to 200 bytes because one error comes from three million characters.
    EXPECT_NE(f.error.find(c.error_part), std::string::npos) << f.error.substr(0, 200);
  }
  // This engine ended by itself and its job is done, yet the child it left sleeping must be ended
  // as well.
  const long leftover = engine->pid_in("child");
  EXPECT_TRUE(wait_for([&] { return !process_alive(leftover); }));
}

// Each case installs a different engine file, so each runs in a test of its own.
struct BrokenEngine {
  // Becomes part of the test's name, where GoogleTest allows only letters, digits and underscores.
  const char* name;
  const char* content;  // nullptr: no engine at all
  // Tells a file that lacks the right to run from one that has it but still cannot be started.
  bool executable;
  // Only the beginning is compared, because a system error's own text may follow.
  const char* error_start;
};

// GoogleTest finds this function through the type's namespace. Without it a parameter would be
// printed as the raw bytes of the struct, pointers included.
void PrintTo(const BrokenEngine& c, std::ostream* os) { *os << c.name; }

// Joins the manager fixture with GoogleTest's parameter interface, so the cases keep the helpers
// above and also have GetParam.
class BrokenEngineTest : public ManagerTest, public ::testing::WithParamInterface<BrokenEngine> {};

TEST_P(BrokenEngineTest, FailsTheJobWithTheWordedFailure) {
  const BrokenEngine& c = GetParam();
  // Made without a script here: the row's content, if it has any, is written to the engine's path
  // instead.
  engine = std::make_unique<FakeEngine>(home);
  if (c.content) {
    test::write_text(engine->file(), c.content);
    // Writes the same content again, this time as an executable file; the rows without that right
    // keep the plain file from the line above.
    if (c.executable) test::write_executable(engine->file(), c.content);
  }
  start(1);
  const JobFields f = final_fields(add("a"));
  EXPECT_EQ(f.state, JobState::error);
  EXPECT_EQ(f.phase, "실패");
  EXPECT_TRUE(f.error.starts_with(c.error_start)) << f.error;
  EXPECT_TRUE(f.files.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Engines, BrokenEngineTest,
    ::testing::Values(
        BrokenEngine{"missing", nullptr, false,
                     "엔진(yt-dlp)을 찾지 못했습니다. 프로그램을 다시 설치해 주세요."},
        BrokenEngine{"not_executable", "#!/bin/sh\nexit 0\n", false, "시스템 오류: "},
        BrokenEngine{"bad_interpreter", "#!/nonexistent/sh\nexit 0\n", true, "시스템 오류: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerTest, FolderThatCannotBeMadeFailsTheJob) {
  install(GATED);
  start(1);
  auto job = manager->add("a", unusable_opts());
  const JobFields f = final_fields(job);
  EXPECT_EQ(f.state, JobState::error);
  EXPECT_EQ(f.phase, "실패");
  EXPECT_NE(f.error.find("저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요."), std::string::npos) << f.error;
  // The folder is tried before the engine is started, so the failure must come without a single
  // run.
  EXPECT_EQ(engine->runs("a"), 0);
}

// Keeps the order of the records, which the cases on dropping old jobs rely on.
std::vector<std::string> ids_of(const Json& snapshot) {
  std::vector<std::string> ids;
  for (const auto& record : snapshot) ids.push_back(record["id"]);
  return ids;
}

// Eighty jobs behind one that runs; the finished ones fail at once without an engine.
TEST_F(ManagerTest, AddDropsTheOldestFinishedJobsBeyondEighty) {
  install(GATED);
  // One slot stays with the gated job; the other works through the failing ones.
  start(2);
  auto running = add("hold");
  wait_started("hold");
  std::vector<std::shared_ptr<Job>> failed;
  // Together with the gated job these 79 fill the table to exactly 80, so nothing has been dropped
  // yet.
  for (int i = 0; i < 79; ++i) failed.push_back(manager->add("bad", unusable_opts()));
  // Only finished jobs may be dropped, so all of them must have ended before one more is added.
  for (const auto& job : failed) ASSERT_EQ(final_fields(job).state, JobState::error);
  ASSERT_EQ(manager->snapshot().size(), 80u);

  // This is the 81st job. The gated one is the oldest but unfinished, so the oldest failed one has
  // to go: failed[0] disappears and failed[1] moves up to the second place.
  auto newest = manager->add("bad", unusable_opts());
  const auto ids = ids_of(manager->snapshot());
  ASSERT_EQ(ids.size(), 80u);
  EXPECT_EQ(ids.front(), running->id);  // unfinished, never dropped
  EXPECT_EQ(ids[1], failed[1]->id);
  EXPECT_EQ(ids.back(), newest->id);
  EXPECT_EQ(manager->get(failed[0]->id), nullptr);
  engine->open_gate("hold");
}

TEST_F(ManagerTest, AddNeverDropsUnfinishedJobs) {
  install(GATED);
  start(1);
  std::vector<std::shared_ptr<Job>> jobs = {add("hold")};
  wait_started("hold");
  // The gated job holds the only slot, so these 80 stay queued. The table grows to 81, because
  // none of its jobs is finished and may be dropped.
  for (int i = 0; i < 80; ++i) jobs.push_back(manager->add("bad", unusable_opts()));
  EXPECT_EQ(manager->snapshot().size(), 81u);

  manager->shutdown_all();
  // The queued jobs end as canceled, not with the folder's error: they never got a slot in which
  // the folder would have been tried.
  for (const auto& job : jobs) EXPECT_EQ(final_fields(job).state, JobState::canceled);
  manager->clear_finished();
  EXPECT_TRUE(manager->snapshot().empty());
}

// The list's text is kept between polls; every kind of change must show in the next one.
TEST_F(ManagerTest, RecordsTextIsKeptOnlyWhileNothingChanges) {
  install(GATED);
  start(2);
  // A kept text that missed a change stays wrong until the next change: waiting for it to
  // match catches that, while the job thread's own last updates may still come.
  const auto follows = [&] {
    // Builds both texts anew on each try, so the comparison settles once the job threads have made
    // their last changes.
    return wait_for([&] { return *manager->records_text() == serialize_json(manager->snapshot()); },
                    std::chrono::seconds(10));
  };
  EXPECT_EQ(*manager->records_text(), "[]");
  auto running = add("hold");
  wait_started("hold");
  auto failed = manager->add("bad", unusable_opts());
  ASSERT_EQ(final_fields(failed).state, JobState::error);
  // The list has to be quiet before a text is kept, or a late update from the failed job's thread
  // would rightly replace it between the two reads.
  ASSERT_TRUE(follows());
  const auto kept = manager->records_text();
  // Compares the two shared pointers, not the characters, so an equal text built a second time
  // would fail here.
  EXPECT_EQ(manager->records_text(), kept);  // the same text, not built again

  // Changes the job directly, without the engine, so this step depends only on the manager
  // noticing an update.
  running->update([](JobFields& f) { f.percent = 42.5; });
  EXPECT_TRUE(follows()) << "a job's progress";
  EXPECT_NE(*manager->records_text(), *kept);
  manager->remove(failed->id);
  EXPECT_TRUE(follows()) << "a job removed";
  ASSERT_EQ(final_fields(manager->add("bad", unusable_opts())).state, JobState::error);
  EXPECT_TRUE(follows()) << "a job added";
  manager->clear_finished();
  EXPECT_TRUE(follows()) << "the finished ones cleared";
  EXPECT_EQ(ids_of(Json::parse(*manager->records_text())), std::vector<std::string>{running->id});
  // Another manager has a list of its own.
  EXPECT_EQ(*Manager(home.folders, 1).records_text(), "[]");
  engine->open_gate("hold");
}

// A page's own copy of the list, kept by asking only for what changed since its last one.
struct PageCopy {
  Json records = Json::array();
  // Empty until the first poll, which makes the manager answer with the whole list.
  std::string version;
  // The latest answer as it came, so a case can check what was sent and not only the merged
  // result.
  Manager::JobList last;

  // Takes a full answer as it is and merges any other one. With A, B, C held, and an answer that
  // removes A, changes B and adds D, the copy becomes the new B, then C, then D: changed records
  // keep their place and new ones go to the end, as in the manager's own list.
  void poll(Manager& manager) {
    last = manager.records_since(version);
    const Json got = Json::parse(*last.records);
    version = last.version;
    if (last.full) {
      records = got;
      return;
    }
    Json merged = Json::array();
    const auto removed = [&](const Json& r) {
      return std::find(last.removed.begin(), last.removed.end(), r["id"]) != last.removed.end();
    };
    // Points into the parsed answer, so the result is good only while that answer lives, which is
    // until the end of this poll. Null means that the record did not change.
    const auto changed = [&](const Json& r) -> const Json* {
      for (const Json& g : got)
        if (g["id"] == r["id"]) return &g;
      return nullptr;
    };
    for (const Json& r : records)
      if (!removed(r)) merged.push_back(changed(r) ? *changed(r) : r);
    // Adds only ids the merged list does not have yet, so a changed record that was already
    // replaced in place is not added twice.
    for (const Json& g : got)
      if (!removed(g) && std::none_of(merged.begin(), merged.end(), [&](const Json& m) { return m["id"] == g["id"]; }))
        merged.push_back(g);
    records = merged;
  }
};

// Asked with the version of its last copy, a page gets the records changed since and the
// ids removed since, and ends with the list a full request gives.
TEST_F(ManagerTest, RecordsSinceAVersionCarryEveryChangeAndRemoval) {
  install(GATED);
  start(2);
  PageCopy page;
  page.poll(*manager);
  EXPECT_TRUE(page.last.full) << "no version yet";
  EXPECT_EQ(page.records, Json::array());
  // Each try is a real poll that moves the version on, so changes arriving in several steps are
  // merged one after another, as they would be in a page.
  const auto same = [&] {
    return wait_for([&] {
      page.poll(*manager);
      return page.records == manager->snapshot();
    });
  };

  auto running = add("hold");
  wait_started("hold");
  auto failed = manager->add("bad", unusable_opts());
  ASSERT_EQ(final_fields(failed).state, JobState::error);
  // Without this a late update of the failed job could appear in the next answers, which must be
  // empty or hold one record only.
  ASSERT_TRUE(thread_ended(failed)) << "its thread's last updates are in";
  auto second = add("hold2");
  wait_started("hold2");
  ASSERT_TRUE(same()) << "jobs added";

  // A job that does not change is not sent again.
  page.poll(*manager);
  EXPECT_FALSE(page.last.full);
  EXPECT_EQ(ids_of(Json::parse(*page.last.records)).size(), 0u) << *page.last.records;
  running->update([](JobFields& f) { f.percent = 12.5; });
  page.poll(*manager);
  EXPECT_EQ(ids_of(Json::parse(*page.last.records)), std::vector<std::string>{running->id});
  EXPECT_EQ(page.records, manager->snapshot());

  // This job is still running when it is removed. Its engine's end must not bring it back, since
  // the page hears of the removal only.
  manager->remove(second->id);
  page.poll(*manager);
  EXPECT_EQ(page.last.removed, std::vector<std::string>{second->id});
  EXPECT_EQ(page.records, manager->snapshot());
  manager->clear_finished();
  page.poll(*manager);
  EXPECT_EQ(page.last.removed, std::vector<std::string>{failed->id});
  // The gated job is unfinished, so clearing the finished ones leaves it as the only record.
  EXPECT_EQ(ids_of(page.records), std::vector<std::string>{running->id});
  page.poll(*manager);
  EXPECT_TRUE(page.last.removed.empty()) << "a removal is told once";
  engine->open_gate("hold");
  EXPECT_TRUE(same()) << "the running job's end";
}

// A version the manager cannot answer from gets the whole list, flagged as such.
TEST_F(ManagerTest, RecordsSinceAnUnknownVersionAreTheWholeList) {
  install(GATED);
  start(1);
  auto running = add("hold");
  wait_started("hold");
  const std::string known = manager->records_since("").version;
  // A version is a part that belongs to one manager, a colon and a number. The first part is cut
  // out here to build versions that are right up to the colon and wrong after it.
  const std::string run = known.substr(0, known.find(':'));
  const std::string other_run = Manager(home.folders, 1).records_since("").version;
  // Covers no colon at all, another manager's version, a missing number, letters, a negative
  // number, one far ahead of the list, a trailing space and an empty first part.
  for (const std::string& since : {std::string("garbage"), other_run, run + ":", run + ":x1", run + ":-1",
                                   run + ":99999999999", run + ":1 ", ":" + known}) {
    SCOPED_TRACE(since);
    const Manager::JobList list = manager->records_since(since);
    EXPECT_TRUE(list.full);
    EXPECT_EQ(*list.records, *manager->records_text());
    EXPECT_TRUE(list.removed.empty());
  }
  // The refused requests must not have spoiled the valid version, which still gets changes only.
  EXPECT_FALSE(manager->records_since(known).full);

  // A client that missed more removals than are kept: the whole list, and from its new
  // version on only changes again.
  for (int i = 0; i < 513; ++i) manager->remove(manager->add("bad", unusable_opts())->id);
  const Manager::JobList missed = manager->records_since(known);
  EXPECT_TRUE(missed.full);
  EXPECT_EQ(ids_of(Json::parse(*missed.records)), std::vector<std::string>{running->id});
  EXPECT_FALSE(manager->records_since(missed.version).full);
  engine->open_gate("hold");
}

// Many readers at once while a job changes: each gets a whole list, and one that asks after
// the last change sees it.
TEST_F(ManagerTest, ReadersShareTheListWhileJobsChange) {
  install(GATED);
  start(1);
  auto running = add("hold");
  wait_started("hold");
  manager->add("bad", unusable_opts());
  std::atomic<bool> changing{true};
  std::thread writer([&] {
    // Changes the job without a pause, so the readers keep meeting a list that is being rebuilt.
    for (int i = 0; changing; ++i) running->update([i](JobFields& f) { f.downloaded = i; });
  });
  std::vector<std::thread> readers;
  std::atomic<int> whole{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      // Each reader keeps a version of its own, as separate pages would, so their requests start
      // from different points.
      std::string version;
      for (int i = 0; i < 200; ++i) {
        const Json all = Json::parse(*manager->records_text());
        const Manager::JobList since = manager->records_since(version);
        version = since.version;
        // Counts a round only if the full text had both jobs and the answer to the version was a
        // whole array. Four readers with 200 rounds each must therefore reach 800.
        whole += all.size() == 2 && Json::parse(*since.records).is_array();
      }
    });
  }
  // The readers are joined before the writer is told to stop, so changes go on through their whole
  // run.
  for (auto& reader : readers) reader.join();
  changing = false;
  writer.join();
  EXPECT_EQ(whole, 800);
  // The writer counts up from 0, so -7 can only come from this update, and an older kept text
  // could not pass for the new one.
  running->update([](JobFields& f) { f.downloaded = -7; });
  EXPECT_EQ(Json::parse(*manager->records_text())[0]["downloaded"], -7);
  engine->open_gate("hold");
}

TEST_F(ManagerTest, ShutdownAllKillsEveryEngineAndMayBeRepeated) {
  install(GATED);
  start(2);
  std::vector<std::shared_ptr<Job>> jobs = {add("a"), add("b"), add("c")};
  // Each mark counts as 1 when it is there, so the sum reaches 2 once both slots have started
  // their engines; the third job stays queued.
  ASSERT_TRUE(wait_for([&] {
    return engine->has_mark("started.a") + engine->has_mark("started.b") +
               engine->has_mark("started.c") == 2;
  }));
  std::vector<long> pids;
  for (const char* url : {"a", "b", "c"}) pids.push_back(engine->pid_in(std::string("pid.") + url));

  manager->shutdown_all();
  // Called a second time at once, while the engines may still be ending, and a third time below,
  // after everything has ended.
  manager->shutdown_all();
  for (const auto& job : jobs) EXPECT_EQ(final_fields(job).state, JobState::canceled);
  for (long pid : pids) EXPECT_TRUE(wait_for([&] { return !process_alive(pid); }));
  EXPECT_EQ(engine->runs("a") + engine->runs("b") + engine->runs("c"), 2);
  manager->shutdown_all();
  // A manager that has been shut down still takes a job and returns it, but the job ends as
  // canceled and no engine runs.
  auto late = add("late");
  EXPECT_EQ(final_fields(late).state, JobState::canceled);
  EXPECT_EQ(engine->runs("late"), 0);
}

// The running job's engine ends on its own while the shutdown is held up at that job: the
// slot it gives back must not go to the job still waiting.
TEST_F(ManagerTest, ASlotGivenBackDuringShutdownStartsNoWaitingJob) {
  install(GATED);
  start(1);
  auto running = add("running");
  auto waiting = add("waiting");
  wait_started("running");
  // Stops the shutdown at the running job, after it has asked that job to cancel and before it
  // gets to end it.
  std::unique_lock<std::mutex> hold(JobInspector::start_lock(*running));
  std::thread shutdown([&] { manager->shutdown_all(); });
  ASSERT_TRUE(wait_for([&] { return running->cancel_requested(); }));
  engine->open_gate("running");
  // The engine ended on its own, but the cancel had already been asked for, so the job counts as
  // canceled.
  EXPECT_EQ(final_fields(running).state, JobState::canceled);
  // The slot's thread holds the manager until it has no job left.
  EXPECT_TRUE(wait_for([&] { return manager.use_count() == 1; }));
  hold.unlock();
  shutdown.join();
  EXPECT_EQ(final_fields(waiting).state, JobState::canceled);
  EXPECT_EQ(engine->runs("waiting"), 0);
}

TEST_F(ManagerTest, ConcurrentRequestsKeepTheTableWhole) {
  install(Steps().save("{url}.mp4"));
  start(2);
  // Guards only this case's own list; the manager is called from four threads without any lock
  // from here.
  std::mutex added_mutex;
  std::vector<std::shared_ptr<Job>> added;
  std::vector<std::thread> clients;
  for (int k = 0; k < 4; ++k) {
    clients.emplace_back([&, k] {
      std::shared_ptr<Job> previous;
      // Four clients with 15 jobs each make 60, below the 80 at which the table starts to drop
      // finished jobs, so a job disappears only through a client's own request.
      for (int i = 0; i < 15; ++i) {
        // GCC 12 at -O3 wrongly sees overlapping copies in a literal plus a string (its
        // bug 105651).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        auto job = add("c" + std::to_string(k) + "-" + std::to_string(i));
#pragma GCC diagnostic pop
        {
          std::lock_guard<std::mutex> guard(added_mutex);
          added.push_back(job);
        }
        const Json snapshot = manager->snapshot();
        const auto ids = ids_of(snapshot);
        // A set drops duplicates, so equal sizes mean that no job stands twice in the table at
        // that moment.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
        // The client's number shifts the sequence, so different requests meet: in round 0 client 0
        // cancels while client 1 would remove its previous job, which it does not have yet.
        switch ((i + k) % 4) {
          case 0: manager->cancel(job->id); break;
          case 1: if (previous) manager->remove(previous->id); break;
          case 2: manager->clear_finished(); break;
          default: {
            const auto found = manager->get(job->id);  // another client may have cleared it
            EXPECT_TRUE(!found || found == job);
            break;
          }
        }
        previous = job;
      }
    });
  }
  for (auto& client : clients) client.join();
  // Jobs that were removed or cleared are checked too, through the pointers kept here: each of
  // them must still reach an end.
  for (const auto& job : added) {
    const std::string state(state_name(final_fields(job).state));
    EXPECT_TRUE(state == "done" || state == "canceled") << job->url << " " << state;
  }
  manager->clear_finished();
  EXPECT_TRUE(manager->snapshot().empty());
}

// ---- job events ----

// Records every event it hears; it may call the manager back, which would deadlock if it
// were called under the manager's lock.
class Recorder : public JobObserver {
 public:
  // Copies the needed values out of the event, so they can be compared after the call is over.
  struct Heard {
    JobEvent::Kind kind;
    std::string id;
    JobState state;
    std::string phase;
    std::vector<std::string> files;
  };

  // Held weakly: a strong pointer in an observer that the manager itself holds would keep the two
  // alive for good, and the wait for a single holder in TearDown would fail. Without a manager the
  // call back is left out.
  explicit Recorder(std::weak_ptr<Manager> manager = {}) : manager_(std::move(manager)) {}

  void job_added(const JobEvent& e) override { note(e); }
  void job_changed(const JobEvent& e) override { note(e); }
  void job_ended(const JobEvent& e) override { note(e); }

  // Returns copies taken under the lock, because events may arrive from another thread while a
  // case is reading.
  std::vector<Heard> of(const std::string& id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Heard> found;
    for (const Heard& h : heard_) {
      if (h.id == id) found.push_back(h);
    }
    return found;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return heard_.size();
  }
  std::thread::id thread() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return thread_;
  }

 private:
  // The manager is asked before the recorder's own lock is taken, so the two locks are never held
  // together by this code. The job must still be in the table when its event arrives, so a case
  // with this check must not remove a job whose events are still on their way.
  void note(const JobEvent& e) {
    if (const auto manager = manager_.lock()) {
      EXPECT_NE(manager->get(e.id), nullptr);  // called back, so not under the manager's lock
    }
    std::lock_guard<std::mutex> guard(mutex_);
    heard_.push_back({e.kind, e.id, e.fields.state, e.fields.phase, e.fields.files});
    thread_ = std::this_thread::get_id();
  }

  const std::weak_ptr<Manager> manager_;
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
  std::thread::id thread_;
};

using Kind = JobEvent::Kind;

std::vector<Kind> kinds(const std::vector<Recorder::Heard>& heard) {
  std::vector<Kind> out;
  for (const auto& h : heard) out.push_back(h.kind);
  return out;
}

TEST_F(ManagerTest, ObserversHearAJobAddedStartedAndEndedWithItsFiles) {
  install(GATED);
  start(1);
  auto recorder = std::make_shared<Recorder>(manager);
  // Registered before the job is added, or the first event would be missed.
  manager->add_observer(recorder);
  auto job = add("a");
  wait_started("a");
  engine->open_gate("a");
  EXPECT_EQ(final_fields(job).state, JobState::done);
  // A finished job does not mean that its events have been heard, since they are delivered on
  // another thread; the records are read only after this call.
  manager->flush_events();

  const auto heard = recorder->of(job->id);
  // Exactly three events: the start is the one change heard between adding and ending.
  ASSERT_EQ(kinds(heard), (std::vector<Kind>{Kind::added, Kind::changed, Kind::ended}));
  EXPECT_EQ(heard[0].state, JobState::queued);
  EXPECT_EQ(heard[1].state, JobState::running);
  EXPECT_EQ(heard[2].state, JobState::done);
  EXPECT_EQ(heard[2].phase, "완료");
  EXPECT_EQ(heard[2].files, std::vector<std::string>{to_utf8(out / "a.mp4")});
  EXPECT_NE(recorder->thread(), std::this_thread::get_id());
}

TEST_F(ManagerTest, ObserversHearACanceledQueuedJobAndAFailedOne) {
  install(GATED);
  start(1);
  auto recorder = std::make_shared<Recorder>(manager);
  manager->add_observer(recorder);
  auto first = add("first");
  wait_started("first");
  auto queued = add("queued");
  manager->cancel(queued->id);
  auto failed = manager->add("x", unusable_opts());
  engine->open_gate("first");
  EXPECT_EQ(final_fields(failed).state, JobState::error);
  EXPECT_EQ(final_fields(first).state, JobState::done);
  manager->flush_events();

  // A job canceled in the queue never starts, so no change comes between its two events.
  EXPECT_EQ(kinds(recorder->of(queued->id)), (std::vector<Kind>{Kind::added, Kind::ended}));
  EXPECT_EQ(recorder->of(queued->id).back().state, JobState::canceled);
  const auto heard = recorder->of(failed->id);
  // This job did get a slot and failed there at its folder, so its start is heard although no
  // engine ran.
  ASSERT_EQ(kinds(heard), (std::vector<Kind>{Kind::added, Kind::changed, Kind::ended}));
  EXPECT_EQ(heard.back().state, JobState::error);
  EXPECT_TRUE(heard.back().files.empty());
}

TEST_F(ManagerTest, EveryJobOfManyOnManyThreadsIsHeardInOrderOnce) {
  install(Script().on({}, Steps().save("{url}.mp4")));
  start(3);
  auto recorder = std::make_shared<Recorder>(manager);
  // Has no manager to call back, so it only records, which shows that two observers are served
  // independently.
  auto second = std::make_shared<Recorder>();
  manager->add_observer(recorder);
  manager->add_observer(second);
  // Sized beforehand, so each client writes only to places of its own and the vector needs no
  // lock.
  std::vector<std::shared_ptr<Job>> jobs(24);
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      // Client 0 takes 0, 4, 8 and so on, client 1 takes 1, 5, 9, so together they cover all 24
      // once.
      for (int i = c; i < 24; i += 4) {
        jobs[static_cast<std::size_t>(i)] = add("j" + std::to_string(i));
        // Cancels jobs 0, 5, 10, 15 and 20, which may be queued, running or already done by then.
        if (i % 5 == 0) manager->cancel(jobs[static_cast<std::size_t>(i)]->id);
      }
    });
  }
  for (auto& client : clients) client.join();
  for (const auto& job : jobs) final_fields(job);
  manager->flush_events();
  for (const auto& job : jobs) {
    const auto heard = recorder->of(job->id);
    // Two is the least possible, for a job canceled in the queue: added and ended. The number of
    // changes in between is left open.
    ASSERT_GE(heard.size(), 2u) << job->url;
    EXPECT_EQ(heard.front().kind, Kind::added);
    EXPECT_EQ(heard.back().kind, Kind::ended);
    EXPECT_TRUE(is_final(heard.back().state));
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const auto& h) { return h.kind == Kind::ended; }), 1);
    EXPECT_EQ(kinds(second->of(job->id)), kinds(heard));
  }
  manager->remove_observer(second);
  // Counted after the flush and the removal, so events of the earlier jobs cannot raise the number
  // later.
  const std::size_t before = second->count();
  auto late = add("late");
  final_fields(late);
  manager->flush_events();
  EXPECT_EQ(second->count(), before) << "a removed observer hears nothing more";
  EXPECT_EQ(kinds(recorder->of(late->id)).back(), Kind::ended);
}

}  // namespace
}  // namespace dabori
