#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>
#include <thread>

#include "app/desktop/desktop.h"
#include "app/engine/engine.h"
#include "app/web/web.h"
#include "main/instance.h"
#include "update/update.h"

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
    run_gate(ONLY_INSTANCE);
  } catch (...) {
    // The self-update never keeps the program from starting.
  }

  Served served;
  try {
    served = serve();
  } catch (const std::exception& e) {
    report_start_failure(e.what());
    return 1;
  }
  SERVER = served.server;

  if (!headless) open_with_system(served.address);
  std::cout << served.address << std::endl;
  wait_for_stop_signal();
  cleanup();
  std::cout.flush();
  // Job, request and server threads end with the process; nothing waits for them.
  std::_Exit(0);
}

}  // namespace dabori
