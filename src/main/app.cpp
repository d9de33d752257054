#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>
#include <thread>

#include "app/desktop/browser_desktop.h"
#include "app/desktop/desktop.h"
#include "app/engine/engine.h"
#include "app/web/web.h"
#include "platform/event_loop.h"
#include "platform/instance.h"
#include "update/gate.h"
#include "update_ui/update_ui.h"

namespace dabori {

namespace {

std::shared_ptr<Server> SERVER;

// Ends every engine and lets the server stop behind our back; harmless when run twice.
void cleanup() {
  if (MANAGER) MANAGER->shutdown_all();
  end_tied_children();  // the media probes and tool queries that no job owns
  if (auto server = SERVER) std::thread([server] { server->stop(); }).detach();
}

void report_start_failure(const std::string& message) {
  std::cerr << message << std::endl;
  show_message_box(message, APP_NAME);
}

}  // namespace

void init_core() {
  use_utf8_console();
  _silence_child_error_dialogs();
  init_folders();
  remove_stale_temporaries(DATA_DIR);
  MANAGER = std::make_shared<Manager>();
}

int app_main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--pick-folder") return pick_folder_child(argc, argv);
  const bool headless = first == "--headless" || !have_display();

  // Before any thread starts, so that every thread inherits the blocked stop signals.
  block_stop_signals();
  init_core();

  if (already_running()) {
    show_message_box(std::string(APP_NAME) + "이(가) 이미 실행 중입니다.\n열려 있는 창을 사용해 주세요.", APP_NAME);
    return 0;
  }
  try {
    run_gate(ONLY_INSTANCE, *make_update_windows(headless));
  } catch (...) {
    // The self-update never keeps the program from starting.
  }

  // The loop and the desktop live until the process ends, which no destructor outlasts.
  BrowserDesktop desktop;
  const std::unique_ptr<EventLoop> loop = make_headless_loop();
  Served served;
  try {
    served = serve(desktop);
  } catch (const std::exception& e) {
    report_start_failure(e.what());
    return 1;
  }
  SERVER = served.server;
  quit_on_stop_signal(*loop);  // a stop signal sent before now waits, blocked, until here

  if (!headless) open_with_system(served.address);
  std::cout << served.address << std::endl;
  loop->run();
  cleanup();
  std::cout.flush();
  // Job, request and server threads end with the process; nothing waits for them.
  std::_Exit(0);
}

}  // namespace dabori
