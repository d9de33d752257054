/*
 * Reads the window's size and work area on the loop's thread, works out the next size on the
 * caller's, then posts the resize. Each of the two trips has its own limit, so a call can wait for
 * nearly twice that.
 */
#include "app/desktop/window_size.h"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>

#include "app/desktop/browser_desktop.h"
#include "base/failure.h"

namespace dabori {

namespace {

// Runs fn on the loop's thread and waits for its result or its failure, at most `limit`.
template <typename T, typename Fn>
T on_loop(EventLoop& loop, Fn fn, std::chrono::milliseconds limit) {
  // Shared with the posted lambda, so the task still exists if the loop reaches it after the wait
  // has given up; a timeout does not cancel it.
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> result = task->get_future();
  loop.post([task] { (*task)(); });
  if (result.wait_for(limit) != std::future_status::ready) throw std::runtime_error("창이 응답하지 않습니다.");
  return result.get();
}

// A step far beyond any screen is as good as the screen's edge, and cannot overflow.
long step(long from, long by, long max, long min) {
  constexpr long far = 1L << 24;
  // The minimum is applied last and wins over a smaller work area: 1000 plus 500 with min 820
  // gives 1280 for max 1280, but 820 for max 800.
  return std::max(std::min(from + std::clamp(by, -far, far), max), min);
}

[[noreturn]] void fail(const char* what, const std::exception& e) { throw Failure(std::string(what) + e.what()); }

}  // namespace

nlohmann::ordered_json fit_window(EventLoop& loop, const std::shared_ptr<SizedWindow>& window, long dw, long dh,
                                  std::chrono::milliseconds limit) {
  if (!window) throw Failure(NO_WINDOW, Failure::Kind::declined);
  struct Now {
    WindowSize size;
    WindowSize area;
  };
  Now now;
  try {
    now = on_loop<Now>(loop, [window] { return Now{window->size(), window->work_area().value_or(WORK_AREA_FALLBACK)}; }, limit);
  } catch (const std::exception& e) {
    fail("창 크기를 못 읽었습니다: ", e);
  }
  const WindowSize next{step(now.size.w, dw, now.area.w, MIN_W), step(now.size.h, dh, now.area.h, MIN_H)};
  // Already at an edge, or a zero step: no second trip to the loop.
  if (next == now.size) return {{"changed", false}, {"w", now.size.w}, {"h", now.size.h}};
  try {
    on_loop<void>(loop, [window, next] { window->resize(next); }, limit);
  } catch (const std::exception& e) {
    fail("창 크기를 못 바꿨습니다: ", e);
  }
  return {{"changed", true}, {"w", next.w}, {"h", next.h}};
}

}  // namespace dabori
