/*
 * Starts the browser, polls until a window of its process shows, and returns a SizedWindow that
 * forwards to that window and shares the process object. A detached thread waits for the browser
 * to end and posts on_closed, so the callback runs on the loop and not on the waiting thread. When
 * no window shows, the caller gets an exception and on_closed is not called.
 */
#include "ui/app_window.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "ui/app_browser.h"

namespace dabori::ui {

namespace {

constexpr std::chrono::milliseconds LOOK_EVERY{100};

// The browser's window, and the browser: the window lives as long as the process.
class AppWindow : public SizedWindow {
 public:
  AppWindow(std::shared_ptr<SizedWindow> window, std::shared_ptr<Child> browser)
      : window_(std::move(window)), browser_(std::move(browser)) {}
  WindowSize size() override { return window_->size(); }
  void resize(WindowSize size) override { window_->resize(size); }
  std::optional<WindowSize> work_area() override { return window_->work_area(); }
  bool active() override { return window_->active(); }
  void bring_forward() override { window_->bring_forward(); }

 private:
  std::shared_ptr<SizedWindow> window_;
  std::shared_ptr<Child> browser_;
};

}  // namespace

// A size of 1200 by 800 becomes --window-size=1200,800; the platform's own switches come last.
std::vector<std::string> app_window_command(const std::string& browser, const AppWindowSpec& spec) {
  std::vector<std::string> command{browser,
                                   "--app=" + spec.url + APP_WINDOW_MARK,
                                   "--user-data-dir=" + to_utf8(spec.profile),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-sync",
                                   // A window ended with the program offers no restore.
                                   "--hide-crash-restore-bubble",
                                   "--window-size=" + std::to_string(spec.size.w) + "," + std::to_string(spec.size.h)};
  for (std::string& own : app_browser_switches()) command.push_back(std::move(own));
  return command;
}

std::shared_ptr<SizedWindow> open_app_window(const AppWindowSpec& spec, EventLoop& loop, std::function<void()> on_closed) {
  const std::optional<std::string> browser = find_app_browser();
  if (!browser) throw std::runtime_error("no browser for an application window");
  std::error_code ec;
  fs::create_directories(spec.profile, ec);
  auto child = std::make_shared<Child>(app_window_command(*browser, spec), utf8_env(), Streams::discarded, Tie::program);
  // No window can be waited for: it is looked for, until it shows or the browser has ended.
  const auto give_up = std::chrono::steady_clock::now() + APP_WINDOW_PATIENCE;
  std::shared_ptr<SizedWindow> window;
  // Each round looks before it tests for the end, so the window gets at least one look. With 100
  // ms between looks and ten seconds of patience, the calling thread is held for about a hundred
  // looks at most.
  while (!(window = find_process_window(child->pid())) && !child->has_ended() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(LOOK_EVERY);
  }
  if (!window) {
    // Killed before the wait, as a browser that runs on without a window would hold the wait.
    child->kill_tree();
    child->wait();
    throw std::runtime_error("the browser showed no window");
  }
  // The thread shares child but has only a reference to loop, which must still exist when the
  // browser ends.
  std::thread([child, &loop, on_closed = std::move(on_closed)]() mutable {
    child->wait();
    loop.post(std::move(on_closed));
  }).detach();
  return std::make_shared<AppWindow>(std::move(window), child);
}

}  // namespace dabori::ui
