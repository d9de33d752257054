/*
 * Checks that fit_window changes a window's size by a step, keeps the result within bounds and
 * reports it as JSON. The window may be touched only on the event loop's thread, so each test
 * calls from its own thread, a RunningLoop serves the loop on another, and a FakeWindow notes
 * which thread reached it. The fake can also be told to fail at the read or at the resize, and one
 * loop is left idle to exercise the time limit.
 */
#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/desktop/browser_desktop.h"
#include "app/desktop/window_size.h"
#include "base/failure.h"

namespace dabori {
namespace {

using Json = nlohmann::ordered_json;

// A window that notes on which thread it was asked.
class FakeWindow : public SizedWindow {
 public:
  WindowSize now{1000, 880};
  std::optional<WindowSize> area = WindowSize{1920, 1040};
  // Null lets the call succeed; otherwise this is the message of the exception it throws. The same
  // goes for resize_failure.
  const char* read_failure = nullptr;
  const char* resize_failure = nullptr;
  std::vector<WindowSize> resized;
  std::vector<std::thread::id> threads;

  WindowSize size() override {
    // Noted before the possible throw, so a failed call leaves its thread behind too.
    threads.push_back(std::this_thread::get_id());
    if (read_failure) throw std::runtime_error(read_failure);
    return now;
  }
  void resize(WindowSize size) override {
    threads.push_back(std::this_thread::get_id());
    if (resize_failure) throw std::runtime_error(resize_failure);
    resized.push_back(size);
    now = size;
  }
  // An empty value plays a work area that cannot be read. This call notes no thread, so the thread
  // check covers size and resize.
  std::optional<WindowSize> work_area() override { return area; }
};

// The main loop, run on a thread of its own as the toolkit's would be.
class RunningLoop {
 public:
  // The thread uses loop at once, which works because loop is declared before thread_ and is
  // therefore built first. The destructor joins before loop is destroyed.
  RunningLoop() : thread_([this] { loop->run(); }) {}
  ~RunningLoop() {
    loop->quit();
    thread_.join();
  }
  std::unique_ptr<EventLoop> loop = make_headless_loop();
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::thread thread_;
};

Json resized(long w, long h) { return {{"changed", true}, {"w", w}, {"h", h}}; }

// The message of the Failure of that kind the call throws; empty when it throws none.
template <class Call>
std::string failure_of(Call call, Failure::Kind kind = Failure::Kind::failed) {
  // Only a Failure is caught; another exception leaves the function and fails the test. A wrong
  // kind is reported, but the message is still returned for the caller's own comparison.
  try {
    call();
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    return e.what();
  }
  return "";
}

TEST(FitWindow, StepsWithinTheWorkAreaAndAboveTheMinimum) {
  // The step is added, the sum cut to the work area and then raised to 820 by 560. In an 800 by
  // 600 area the width 1000 is cut to 800 and raised to 820, so the minimum wins. Without a
  // readable area the limit is 3840 by 2160. The LONG_MAX row would overflow if 1000 were added
  // without a check.
  const struct {
    const char* name;
    WindowSize start;
    std::optional<WindowSize> area;
    long dw, dh;
    Json expected;
  } cases[] = {
      {"nothing to change", {1000, 880}, WindowSize{1920, 1040}, 0, 0,
       {{"changed", false}, {"w", 1000}, {"h", 880}}},
      {"only the width", {1000, 880}, WindowSize{1920, 1040}, 100, 0, resized(1100, 880)},
      {"grow beyond the screen", {1000, 880}, WindowSize{1920, 1040}, 5000, 5000, resized(1920, 1040)},
      {"shrink far below the minimum", {1000, 880}, WindowSize{1920, 1040}, -5000, -5000, resized(820, 560)},
      {"a work area narrower than the minimum", {1000, 880}, WindowSize{800, 600}, 0, 0, resized(820, 600)},
      {"an unreadable work area", {1000, 880}, std::nullopt, 9000, 9000, resized(3840, 2160)},
      {"steps without bounds", {1000, 880}, WindowSize{1920, 1040}, LONG_MAX, LONG_MIN, resized(1920, 560)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningLoop running;
    auto window = std::make_shared<FakeWindow>();
    window->now = c.start;
    window->area = c.area;
    EXPECT_EQ(fit_window(*running.loop, window, c.dw, c.dh), c.expected);
    if (c.expected["changed"] == true) {
      // Exactly one resize, to the size that was reported.
      EXPECT_EQ(window->resized, (std::vector<WindowSize>{{c.expected["w"], c.expected["h"]}}));
    } else {
      // A size that stays as it was must not be set again.
      EXPECT_TRUE(window->resized.empty());
    }
    for (const auto& id : window->threads) EXPECT_EQ(id, running.id()) << "the window is touched on the loop only";
  }
}

TEST(FitWindow, ReportsEachFailureWithItsReason) {
  RunningLoop running;
  // No window counts as declined, a kind of its own, while the errors below are of the kind
  // failed.
  EXPECT_EQ(failure_of([&] { fit_window(*running.loop, nullptr, 10, 10); }, Failure::Kind::declined), NO_WINDOW);

  auto window = std::make_shared<FakeWindow>();
  window->read_failure = "창이 닫혔습니다.";
  EXPECT_EQ(failure_of([&] { fit_window(*running.loop, window, 10, 0); }), "창 크기를 못 읽었습니다: 창이 닫혔습니다.");

  // The read has to succeed again for the call to get as far as the resize, and the step of 10
  // makes a resize necessary.
  window->read_failure = nullptr;
  window->resize_failure = "거절";
  EXPECT_EQ(failure_of([&] { fit_window(*running.loop, window, 10, 0); }), "창 크기를 못 바꿨습니다: 거절");
}

TEST(FitWindow, ALoopThatDoesNotAnswerGivesTheReadFailureInTime) {
  const std::unique_ptr<EventLoop> idle = make_headless_loop();  // never run
  auto window = std::make_shared<FakeWindow>();
  const auto start = std::chrono::steady_clock::now();
  const std::string error = failure_of([&] { fit_window(*idle, window, 10, 0, std::chrono::milliseconds(200)); });
  // Far above the limit of 200 ms, so a slow machine passes while a call that hangs does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(error.starts_with("창 크기를 못 읽었습니다: ")) << error;
  EXPECT_TRUE(window->threads.empty());
}

}  // namespace
}  // namespace dabori
