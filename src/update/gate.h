// The self-update at start-up: run_gate takes the decision and, when an update is due,
// drives the progress window through the toolkit-free flow below.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "update/update.h"

namespace dabori {

enum class Tone { data, text, bad };

// One progress window as the flow sees it. Every call comes on the UI thread; drawing
// failures are the window's to swallow.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void set_pct(double fraction) = 0;
  virtual void set_status(const std::string& text, Tone tone) = 0;
  // Lets the toolkit draw the changes so far at once.
  virtual void flush() = 0;
  // Runs fn on the UI thread ms milliseconds from now, unless the window is gone by then.
  virtual void after(int ms, std::function<void()> fn) = 0;
  // Destroys the window, which ends its event loop; harmless when it is gone already.
  virtual void destroy() = 0;
};

class ProgressFlow;

// The two windows the self-update may show, from the UI layer.
class UpdateWindows {
 public:
  virtual ~UpdateWindows() = default;
  // Shows the notice and returns when the user has dismissed it; throws when it cannot.
  virtual void notice_box(const std::string& text) = 0;
  // Opens the progress window, calls flow.begin with it, and runs the window's event loop
  // until the window is destroyed; throws when the window cannot be made.
  virtual void run_progress(ProgressFlow& flow) = 0;
};

// The records the UI thread and the worker share. Each field has one writer; "err" is
// written before "phase", which publishes it.
struct FlowShared {
  enum Phase { running, succeeded, failed, cancelled };  // "run", "ok", "fail", "cancel"
  std::atomic<bool> cancel{false};
  std::atomic<long long> got{0};
  std::atomic<long long> total{0};
  std::atomic<int> phase{running};
  std::string err;  // written by the worker before phase leaves "run"
};

// One progress flow: the values fixed when the window opens, the worker, the 150 ms
// polling step, skip and the hand-off. All but the worker run on the UI thread.
class ProgressFlow {
 public:
  explicit ProgressFlow(const Json& info, double now = wall_now());

  const std::string target;
  const std::string url;
  const std::string sha;
  const fs::path dest;
  const double deadline;
  std::string version_line() const;

  // Starts the worker and schedules the first polling step.
  void begin(ProgressView& view);
  // The skip button and the close box.
  void skip();

 private:
  void tick();
  void install();
  void show_failure(const std::string& status);
  // A failure inside a toolkit callback is logged and closes the window.
  void guarded(const std::function<void()>& step);

  ProgressView* view_ = nullptr;
  bool done_ = false;
  std::shared_ptr<FlowShared> shared_ = std::make_shared<FlowShared>();
};

// The start-up hook: false whenever it returns; after a successful hand-off it ends the
// process with exit code 0. Nothing escapes it.
bool run_gate(const Folders& folders, std::optional<bool> only_instance, UpdateWindows& windows);

}  // namespace dabori
