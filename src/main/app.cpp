#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/desktop/batch_notice.h"
#include "app/desktop/desktop.h"
#include "app/desktop/pick_folder.h"
#include "app/desktop/window_desktop.h"
#include "app/engine/engine.h"
#include "app/maint/maint.h"
#include "base/fileio.h"
#include "app/web/web.h"
#include "main/picker_child.h"
#include "main/window_module.h"
#include "platform/arguments.h"
#include "platform/event_loop.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "ui/captions.h"
#include "update/gate.h"
#include "update_ui/update_ui.h"

namespace dabori {

namespace {

// Ends every engine and lets the server stop behind our back; harmless when run twice.
void cleanup(AppState& app, const std::shared_ptr<Server>& server) {
  app.shutdown();
  end_tied_children();  // the media probes and tool queries that no job owns
  if (server) {
    try {
      std::thread([server] { server->stop(); }).detach();
    } catch (const std::system_error&) {
      server->stop();  // no thread to spare: here, then
    }
  }
}

void report_start_failure(const std::string& message) {
  std::cerr << message << std::endl;
  show_message_box(message, APP_NAME);
}

// For the tests of browser mode, and of app-window mode, on a machine that has a web view.
bool browser_mode_forced() { return env_text("DABORI_BROWSER_MODE") == "1"; }
bool app_window_forced() { return env_text("DABORI_APP_WINDOW") == "1"; }

std::string window_title() { return std::string(APP_NAME) + " v" + APP_VERSION; }
constexpr WindowSize WINDOW_SIZE{1000, 880};

// What the user's close would stop, asked on the loop's thread.
ui::UnfinishedJobs unfinished_jobs(AppState& app) {
  return [&app] {
    return ui::Unfinished{app.manager().unfinished_count(),
                          json_truthy(load_config(app.folders())["resume_unfinished"])};
  };
}

// Browser mode: the control window, and the default browser on the address. The window
// stays above until the browser has been sent the page: a browser that starts slowly would
// otherwise open on top of it.
void open_browser_mode(const WindowToolkit& toolkit, EventLoop& loop, AppState& app, WindowDesktop& desktop,
                       const std::string& url, const std::function<void()>& closed) {
  ui::KeepAbove keep_above;
  try {
    keep_above = toolkit.open_control_window(window_title(), APP_NAME, url, closed, unfinished_jobs(app));
  } catch (const std::exception&) {
    loop.quit();
    return;
  }
  keep_above(ui::CONTROL_PAGE_PATIENCE);
  desktop.when_page_opens([keep_above] { keep_above(ui::CONTROL_TOPMOST); });
  if (!desktop.open_url(url)) {
    desktop.when_page_opens(nullptr);  // no browser: the window shows the address, briefly in front
    keep_above(ui::CONTROL_TOPMOST);
  }
}

// A later start's ask: the window comes forward; in browser mode the page opens again,
// which brings the browser forward with it.
void bring_forward(WindowDesktop& desktop, const std::string& url) {
  if (const std::shared_ptr<SizedWindow> window = desktop.window()) {
    window->bring_forward();
  } else {
    desktop.open_url(url);
  }
}

// The application window on the server's address: the web view, else a browser's app window,
// else (also when the web view cannot show its page) browser mode. Closing the window ends
// the loop.
void open_windows(const WindowToolkit& toolkit, EventLoop& loop, AppState& app, const Served& served,
                  WindowDesktop& desktop) {
  // The window's signals point at it: it lives as long as the process, also after it failed.
  static std::shared_ptr<SizedWindow> window;
  const std::string& url = served.address;
  auto closed = [&loop, &app, server = served.server] {
    cleanup(app, server);
    loop.quit();
  };
  toolkit.paint_captions(ui::CAPTION_SECONDS);  // whichever of the windows shows
  const fs::path& data = app.folders().data;
  if (!browser_mode_forced()) {
    try {
      if (app_window_forced()) throw std::runtime_error("app-window mode");
      window = toolkit.open_web_view(
          {url, window_title(), WINDOW_SIZE, {820, 700}, "#0c0c0e", data / "webview", unfinished_jobs(app)}, closed,
          [&toolkit, &loop, &app, &desktop, url, closed] {
            desktop.set_window(nullptr);
            open_browser_mode(toolkit, loop, app, desktop, url, closed);
          });
      desktop.set_window(window);
      return;
    } catch (const std::exception&) {
      // An app window, then.
    }
    try {
      desktop.set_window(toolkit.open_app_window({url, WINDOW_SIZE, data / "app-window"}, loop, closed));
      return;
    } catch (const std::exception&) {
      // Browser mode.
    }
  }
  open_browser_mode(toolkit, loop, app, desktop, url, closed);
}

// When a batch ends while the user is in another window: a notification, whose click brings
// the program's window forward (in browser mode, the page in the browser). `served` is read
// on the loop's thread, which runs once the server is up.
void watch_batches(const WindowToolkit& toolkit, AppState& app, EventLoop& loop, WindowDesktop& desktop,
                   const Served& served) {
  auto watch = std::make_shared<BatchWatch>(app.folders(), [&toolkit, &loop, &desktop, &served](const BatchEnd& end) {
    loop.post([&toolkit, &desktop, &served, text = batch_end_text(end)] {
      const std::shared_ptr<SizedWindow> window = desktop.window();
      if (window && window->active()) return;
      toolkit.notify(text, [&desktop, &served] { bring_forward(desktop, served.address); });
    });
  });
  app.manager().add_observer(std::move(watch));
}

// A second start ends here. Where the guard names the running copy (a data folder's lock),
// a window start asks it to show itself and a headless one, which has nothing to ask for,
// says it did not start. The session's mutex (Windows) names none: the message box, as ever.
int hand_over(const RunningInstance& running, bool headless, const Folders& folders) {
  // The name ends in a vowel: "가", not "이(가)".
  const std::string running_text = std::string(APP_NAME) + "가 이미 실행 중입니다.";
  const auto use_the_open_window = [&] {
    show_message_box(running_text + "\n열려 있는 창을 사용해 주세요.", APP_NAME);
    return 0;
  };
  if (running.pid == 0) return use_the_open_window();
  if (headless) {
    std::cerr << running_text << " 같은 데이터 폴더(" << to_utf8(folders.data)
              << ")로는 하나만 실행할 수 있습니다. 따로 실행하려면 다른 데이터 폴더를 쓰세요." << std::endl;
    return 1;
  }
  if (!ask_to_show(running)) return use_the_open_window();
  std::cerr << running_text << " 실행 중인 창을 앞으로 가져오도록 요청했습니다." << std::endl;
  return 0;
}

// What runs cut short left in the data folder; only the one running copy may sweep it.
void remove_leftovers(const Folders& folders) {
  remove_stale_temporaries(folders.data);
  remove_stale_files(folders.data, is_pick_result_name);
  remove_install_leftovers(folders);
}

// The window module's table, or nothing, said on the error output with what follows.
const WindowToolkit* window_toolkit(const char* without_it) {
  std::string failure;
  const WindowToolkit* toolkit = load_window_toolkit(failure);
  if (!toolkit) std::cerr << failure << ' ' << without_it << std::endl;
  return toolkit;
}

}  // namespace

Folders init_core() {
  tune_allocator();
  use_utf8_console();
  _silence_child_error_dialogs();
  return Folders::of_this_program();
}

int app_main(int argc, char** argv) {
  const std::vector<std::string> args = utf8_arguments(argc, argv);
  // A string, not a view: the conditional's common type is a temporary string.
  const std::string first = args.size() > 1 ? args[1] : "";
  // The toolkit's own allocations stay behind, as in every run of ours: the process ends.
  if (first == PICK_FOLDER_ARG) end_process(pick_folder_child(args, window_toolkit("폴더를 고르지 않고 끝냅니다.")));
  const bool headless = first == "--headless" || !have_display();

  // Before any thread starts, so that every thread inherits the blocked stop signals.
  block_stop_signals();
  const Folders folders = init_core();

  if (const std::optional<RunningInstance> running = already_running(folders.data)) {
    return hand_over(*running, headless, folders);
  }
  remove_leftovers(folders);
  // The toolkit is loaded here or nowhere: a headless run maps none of it.
  const WindowToolkit* toolkit = headless ? nullptr : window_toolkit("화면을 기본 웹브라우저로 엽니다.");
  try {
    const std::unique_ptr<UpdateWindows> update_windows =
        toolkit ? toolkit->make_toolkit_windows() : make_refusing_windows();
    run_gate(folders, ONLY_INSTANCE, *update_windows);
  } catch (...) {
    // The self-update never keeps the program from starting.
  }

  // The loop, the desktop and the program's state live until the process ends, which no destructor outlasts.
  std::unique_ptr<EventLoop> loop = toolkit ? toolkit->make_ui_loop() : nullptr;
  const bool windowed = loop != nullptr;
  if (!loop) loop = make_headless_loop();
  WindowDesktop desktop(picker_command(), folders, *loop);
  // The composition root: the program's state with its store, handed to the routes; the
  // queue the last run ended with comes back before the server opens.
  AppState app(folders);
  Served served;
  // Before the queue comes back: the jobs of the last run are a batch too.
  if (windowed) watch_batches(*toolkit, app, *loop, desktop, served);
  app.restore_queue();
  try {
    served = serve(app, desktop);
  } catch (const std::exception& e) {
    report_start_failure(e.what());
    return 1;
  }
  quit_on_stop_signal(*loop);  // a stop signal sent before now waits, blocked, until here

  std::cout << served.address << std::endl;
  if (windowed) {
    open_windows(*toolkit, *loop, app, served, desktop);
  } else if (!headless) {
    desktop.open_url(served.address);  // a display without a usable toolkit
  }
  if (!headless) show_on_request(*loop, [&desktop, url = served.address] { bring_forward(desktop, url); });
  loop->run();
  cleanup(app, served.server);
  std::cout.flush();
  // Job, request and server threads end with the process; nothing waits for them.
  end_process(0);
}

}  // namespace dabori
