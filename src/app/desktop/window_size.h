// The size service: grows or shrinks the application window by a step, within the work
// area and above a minimum. Request threads call it; the window itself is only touched on
// the main loop's thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/event_loop.h"

namespace dabori {

struct WindowSize {
  long w = 0;
  long h = 0;
  bool operator==(const WindowSize&) const = default;
};

inline constexpr long MIN_W = 820;
inline constexpr long MIN_H = 560;
inline constexpr WindowSize WORK_AREA_FALLBACK{3840, 2160};

// What the size service needs of the window. Called on the loop's thread only; a failure
// throws an exception whose what() is its description.
class SizedWindow {
 public:
  virtual ~SizedWindow() = default;
  virtual WindowSize size() = 0;
  virtual void resize(WindowSize size) = 0;
  // The primary screen less its panels; nothing when it cannot be read.
  virtual std::optional<WindowSize> work_area() = 0;
  // Whether the user is in this window now; a window that cannot tell says it is not.
  virtual bool active() { return false; }
  // Restores the window and brings it in front of the others: for a later start of the
  // program, or a click on the batch notice.
  virtual void bring_forward() {}
};

// How long a request thread waits for the loop to read or resize the window.
inline constexpr std::chrono::milliseconds WINDOW_REPLY_LIMIT{5000};

// The new size {"changed", "w", "h"}. Throws a Failure: a decline when `window` is empty,
// the read or resize failure when the window fails or the loop does not answer within
// `limit`.
nlohmann::ordered_json fit_window(EventLoop& loop, const std::shared_ptr<SizedWindow>& window, long dw, long dh,
                                  std::chrono::milliseconds limit = WINDOW_REPLY_LIMIT);

}  // namespace dabori
