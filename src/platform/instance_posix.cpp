#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/instance.h"

namespace dabori {

std::optional<bool> ONLY_INSTANCE;

bool already_running() {
  ONLY_INSTANCE = false;  // no guard on this system
  return false;
}

void use_utf8_console() {}

void show_message_box(const std::string&, const std::string&) {}

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that went away must not end the server
}

void quit_on_stop_signal(EventLoop& loop) {
  // The signals stay blocked in every thread, so this one takes them from the queue.
  std::thread([&loop] {
    sigset_t set = stop_signals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    loop.quit();
  }).detach();
}

int pick_folder_child(int, char**) { return 0; }

}  // namespace dabori
