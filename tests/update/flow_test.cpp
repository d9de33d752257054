// The progress flow against a window that records what it is told, with its timers fired
// by the test: the texts, the tones, skip, and both failure paths.
#include <deque>
#include <regex>

#include "update/gate.h"
#include "update_world.h"

namespace dabori::test {
namespace {

// The reference binds to the static inside versions(), which is built on first use, so
// initialisation order between source files does not matter.
const Versions& V = versions();

// Stands where the toolkit's window would; timers wait until the test fires them.
class RecordingView : public ProgressView {
 public:
  void set_pct(double fraction) override { fractions.push_back(fraction); }
  void set_status(const std::string& text, Tone tone) override { statuses.emplace_back(text, tone); }
  void flush() override { ++flushes; }
  // Only queues the step, so a poll that asks for the next one cannot recurse; once the view is
  // destroyed, a late request is dropped.
  void after(int ms, std::function<void()> fn) override {
    if (!destroyed) timers.emplace_back(ms, std::move(fn));
  }
  void destroy() override { destroyed = true; }

  // Fires the oldest timer; false when none is waiting.
  bool fire() {
    if (timers.empty() || destroyed) return false;
    // The entry is moved out and popped before fn runs, because fn may call after() and push its
    // successor onto the same deque.
    auto [ms, fn] = std::move(timers.front());
    timers.pop_front();
    last_delay = ms;
    fn();
    return true;
  }

  std::vector<double> fractions;
  std::vector<std::pair<std::string, Tone>> statuses;
  std::deque<std::pair<int, std::function<void()>>> timers;
  int flushes = 0;
  int last_delay = 0;
  bool destroyed = false;
};

class Flow : public UpdateTest {
 protected:
  const std::string body = installer_bytes(1000000);

  // Pads the version and the address with spaces, so tests using it also cover trimming; the hash
  // goes in as given.
  Json reply(const std::string& sha) const {
    return {{"update_available", true}, {"latest_version", " " + V.next + " "},
            {"download", " " + world.origin + "/setup.exe "}, {"sha256", sha}};
  }

  // Fires polling steps until pred holds on the view (at most about a minute).
  static bool tick_until(RecordingView& view, const std::function<bool()>& pred) {
    // 6000 rounds of 10 ms make the minute. The sleep is real because the download runs in real
    // time, while the delay a timer asked for is ignored.
    for (int i = 0; i < 6000 && !pred(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // With no timer waiting the flow has stopped polling and nothing more will change, so pred
      // gets one last look.
      if (!view.fire()) return pred();
    }
    return pred();
  }
};

TEST_F(Flow, ValuesAreFixedWhenTheWindowOpens) {
  // The hash is padded and in upper case to show that it is normalised; a start at 1000.0 must
  // give a deadline 600 later.
  const ProgressFlow flow(reply(" " + std::string(64, 'A')), 1000.0);
  EXPECT_EQ(flow.target, V.next);
  EXPECT_EQ(flow.url, world.origin + "/setup.exe");
  EXPECT_EQ(flow.sha, std::string(64, 'a'));
  EXPECT_EQ(flow.dest, setup_dest(V.next));
  EXPECT_EQ(flow.deadline, 1600.0);
  EXPECT_EQ(flow.version_line(), "v" + V.running + " → v" + V.next);
}

TEST_F(Flow, DownloadProgressThenFailureShownAndCounted) {
  // 1,000,000 bytes go out in 16 pieces of up to 65536, 30 ms before each: about half a second,
  // long enough for polls to see a percentage above 0.
  world.route("/setup.exe", serve_body(body, true, 30));
  ProgressFlow flow(reply(sha256_hex("something else")));
  RecordingView view;
  flow.begin(view);
  ASSERT_EQ(view.timers.size(), 1u);
  EXPECT_EQ(view.timers.front().first, 150);

  const std::regex running(R"(받는 중… (\d+)%  \((\d+\.\d) MB\))");
  ASSERT_TRUE(tick_until(view, [&] {
    return !view.statuses.empty() && view.statuses.back().second == Tone::bad;
  }));
  bool saw_progress = false;
  // Stops one short, because the last status is the failure text and would not match the progress
  // pattern.
  for (std::size_t i = 0; i + 1 < view.statuses.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(view.statuses[i].first, m, running)) << view.statuses[i].first;
    EXPECT_EQ(view.statuses[i].second, Tone::data);
    saw_progress = saw_progress || std::stoi(m[1]) > 0;
  }
  EXPECT_TRUE(saw_progress);
  for (double f : view.fractions) EXPECT_TRUE(f >= 0 && f <= 1) << f;
  EXPECT_EQ(view.statuses.back().first, "업데이트를 받지 못했습니다 — 평소대로 사용하시면 됩니다.");
  // Compares the whole log, so the order counts too: first the reason, then the attempt, which is
  // number 1 because SetUp removed the record.
  EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                "내려받기·검증 실패: 오류: 무결성 검증 실패(해시 불일치) — 실행하지 않았습니다.",
                                "설치 시도 target=" + V.next + " tries=1"}));
  // The failure stays 1.5 seconds, then the window goes.
  ASSERT_EQ(view.timers.size(), 1u);
  EXPECT_EQ(view.timers.front().first, 1500);
  EXPECT_FALSE(view.destroyed);
  view.fire();
  EXPECT_TRUE(view.destroyed);
}

TEST_F(Flow, WithoutASizeTheBarStaysEmpty) {
  // 46 pieces at 30 ms take about 1.4 seconds. The hash belongs to other bytes, which does not
  // matter as the test skips before the end.
  world.route("/setup.exe", serve_body(installer_bytes(3000000), false, 30));
  ProgressFlow flow(reply(sha256_hex(body)));
  RecordingView view;
  flow.begin(view);
  ASSERT_TRUE(tick_until(view, [&] {
    // Waits until the megabytes have moved; the percentage must still read 0, since no total is
    // known.
    return !view.statuses.empty() && view.statuses.back().first != "받는 중… 0%  (0.0 MB)";
  }));
  EXPECT_TRUE(std::regex_match(view.statuses.back().first, std::regex(R"(받는 중… 0%  \(\d+\.\d MB\))")))
      << view.statuses.back().first;
  for (double f : view.fractions) EXPECT_EQ(f, 0.0);
  flow.skip();
}

TEST_F(Flow, SkipClosesAtOnceAndCountsNothing) {
  world.route("/setup.exe", serve_body(installer_bytes(3000000), true, 50));
  ProgressFlow flow(reply(sha256_hex(body)));
  RecordingView view;
  flow.begin(view);
  view.fire();
  flow.skip();
  EXPECT_TRUE(view.destroyed);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"사용자가 이번 실행의 자동 업데이트를 건너뜀"});
  // False because the view is destroyed, even if a polling timer is still queued.
  EXPECT_FALSE(view.fire());
  // The worker stops at its next chunk and takes its partial file with it.
  ASSERT_TRUE(wait_for([&] {
    for (const auto& entry : fs::directory_iterator(world.tmp)) {
      if (entry.path().extension() == ".part") return false;
    }
    // The hit count is needed as well: a folder without a .part file also describes a worker that
    // has not asked the server yet.
    return world.hits("/setup.exe") == 1;
  }));
  EXPECT_FALSE(record_exists());
}

TEST_F(Flow, FailedHandOffIsShownAndCountedAndSkipIsIgnoredWhileInstalling) {
  world.route("/setup.exe", serve_body(body));
  ProgressFlow flow(reply(sha256_hex(body)));
  RecordingView view;
  std::vector<std::string> during;
  // Captures the view and the flow by reference, so it is valid only within this test; the next
  // SetUp puts the default hand-off back.
  UPDATE_SITE.hand_off = [&](const fs::path& setup, const std::string& target) -> HandOffResult {
    // Copied now, because the failure text becomes the last status as soon as this function
    // returns.
    during.push_back(view.statuses.back().first);
    flow.skip();  // the close box while installing
    EXPECT_EQ(read_text(setup), body);
    EXPECT_EQ(target, V.next);
    return {false, "RuntimeError: no cmd.exe here"};
  };
  flow.begin(view);
  ASSERT_TRUE(tick_until(view, [&] { return !during.empty(); }));
  EXPECT_EQ(during, std::vector<std::string>{"설치 중… 잠시 후 새 버전이 자동으로 열립니다."});
  EXPECT_EQ(view.fractions.back(), 1.0);
  EXPECT_EQ(view.flushes, 1);
  EXPECT_FALSE(view.destroyed);
  EXPECT_EQ(view.statuses.back(),
            std::make_pair(std::string("설치를 시작하지 못했습니다 — 평소대로 사용하시면 됩니다."), Tone::bad));
  // Exactly two lines: a skip that had been obeyed during the hand-off would have added its own.
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"설치 실행 실패: RuntimeError: no cmd.exe here",
                                                      "설치 시도 target=" + V.next + " tries=1"}));
  view.fire();
  EXPECT_TRUE(view.destroyed);
}

}  // namespace
}  // namespace dabori::test
