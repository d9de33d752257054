// The batch notice's decisions, fed job events as the manager publishes them.
#include <gtest/gtest.h>

#include "app/desktop/batch_notice.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

using Kind = JobEvent::Kind;

struct Step {
  Kind kind;
  const char* id;
  JobState state;
  Ending ending = Ending::complete;
  bool held = false;
};

JobEvent event_of(const Step& step) {
  JobEvent event{step.kind, step.id, "https://v.test/" + std::string(step.id), nullptr, 0, {}};
  event.fields.state = step.state;
  event.fields.ending = step.ending;
  event.fields.held = step.held;
  return event;
}

std::vector<BatchEnd> told_after(const std::vector<Step>& steps, bool setting = true) {
  test::TempHome home;
  save_config(home.folders, {{"batch_notice", setting}});
  std::vector<BatchEnd> told;
  BatchWatch watch(home.folders, [&told](const BatchEnd& end) { told.push_back(end); });
  for (const Step& step : steps) {
    const JobEvent event = event_of(step);
    switch (step.kind) {
      case Kind::added: watch.job_added(event); break;
      case Kind::changed: watch.job_changed(event); break;
      case Kind::ended: watch.job_ended(event); break;
    }
  }
  return told;
}

constexpr auto QUEUED = JobState::queued;
constexpr auto RUNNING = JobState::running;
constexpr auto DONE = JobState::done;
constexpr auto FAILED = JobState::error;
constexpr auto CANCELED = JobState::canceled;

TEST(BatchNotice, OneNoticeWhenTheLastJobOfABatchEnds) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<BatchEnd> told;
  } cases[] = {
      {"two jobs, one done and one failed",
       {{Kind::added, "a", QUEUED}, {Kind::added, "b", QUEUED}, {Kind::changed, "a", RUNNING}, {Kind::ended, "a", DONE},
        {Kind::changed, "b", RUNNING}, {Kind::ended, "b", FAILED}},
       {{1, 1}}},
      {"kept and partial files count as done; a canceled job as neither",
       {{Kind::added, "a", QUEUED}, {Kind::added, "b", QUEUED}, {Kind::added, "c", QUEUED},
        {Kind::ended, "a", DONE, Ending::kept}, {Kind::ended, "b", CANCELED}, {Kind::ended, "c", DONE, Ending::partial}},
       {{2, 0}}},
      {"a job that joins while others run belongs to their batch",
       {{Kind::added, "a", QUEUED}, {Kind::added, "b", QUEUED}, {Kind::ended, "a", DONE}, {Kind::added, "c", QUEUED},
        {Kind::ended, "b", DONE}, {Kind::ended, "c", FAILED}},
       {{2, 1}}},
      {"two batches one after the other: two notices, each with its own counts",
       {{Kind::added, "a", QUEUED}, {Kind::ended, "a", DONE}, {Kind::added, "b", QUEUED}, {Kind::ended, "b", FAILED}},
       {{1, 0}, {0, 1}}},
      {"a batch whose last job was canceled (the user, or the program's end) is not told",
       {{Kind::added, "a", QUEUED}, {Kind::added, "b", RUNNING}, {Kind::ended, "a", DONE}, {Kind::ended, "b", CANCELED}},
       {}},
      {"a held job of an earlier run joins when it starts, not before",
       {{Kind::added, "h", QUEUED, Ending::complete, true}, {Kind::added, "a", QUEUED}, {Kind::ended, "a", DONE},
        {Kind::changed, "h", RUNNING}, {Kind::ended, "h", DONE}},
       {{1, 0}, {1, 0}}},
      {"a held job removed without running is no batch",
       {{Kind::added, "h", QUEUED, Ending::complete, true}, {Kind::ended, "h", CANCELED}}, {}},
      {"the end of a job never heard of is no batch", {{Kind::ended, "x", DONE}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(told_after(c.steps), c.told) << c.name;
  }
}

TEST(BatchNotice, TheSettingTurnsItOff) {
  const std::vector<Step> steps = {{Kind::added, "a", QUEUED}, {Kind::ended, "a", DONE}};
  EXPECT_EQ(told_after(steps, true).size(), 1u);
  EXPECT_TRUE(told_after(steps, false).empty());
}

TEST(BatchNotice, TheTextCountsBoth) {
  EXPECT_EQ(batch_end_text({3, 1}), "받기가 끝났습니다 · 완료 3개 · 실패 1개");
  EXPECT_EQ(batch_end_text({0, 2}), "받기가 끝났습니다 · 완료 0개 · 실패 2개");
}

}  // namespace
}  // namespace dabori
