#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

int STOP_PIPE[2] = {-1, -1};

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(STOP_PIPE[1], &byte, 1);
  errno = saved;
}

}  // namespace

// A handler that notes the signal in a pipe, not sigwait alone: threads that libraries start
// before main() (the web view's JavaScript engine starts one) do not block the signals, and
// one of them may take it.
void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that went away must not end the server
  if (::pipe2(STOP_PIPE, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: ThreadSanitizer runs the handler once the read is interrupted
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void quit_on_stop_signal(EventLoop& loop) {
  std::thread([&loop] {
    // One thread of ours takes the signals, also one sent while they were blocked.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    char byte;
    while (::read(STOP_PIPE[0], &byte, 1) < 0 && errno == EINTR) {
    }
    loop.quit();
  }).detach();
}

}  // namespace dabori
