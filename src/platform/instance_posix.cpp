#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/instance.h"

namespace dabori {

std::optional<bool> ONLY_INSTANCE;

namespace {

constexpr const char* LOCK_NAME = "instance.lock";

// A record lock, not flock: the kernel tells a later start which process holds it. It goes
// with the process however it ends; children neither inherit it nor the descriptor.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

std::optional<RunningInstance> already_running(const fs::path& data) {
  ONLY_INSTANCE = false;  // the flag names the Windows mutex, which this system has not
  // Never closed: closing any descriptor of the file would let go of the lock.
  const int fd = ::open((data / LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;  // a data folder we cannot write: run as the only one
  // The holder may end between the two calls; then the lock is free for the next try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock mine = whole_file(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &mine) == 0) return std::nullopt;
    if (errno != EACCES && errno != EAGAIN) break;
    struct flock holder = whole_file(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) return RunningInstance{holder.l_pid};
  }
  ::close(fd);
  return std::nullopt;
}

// Not SIGUSR1: the web view's JavaScript engine takes that one for its collector, and a
// stray one crashes it.
constexpr int SHOW_SIGNAL = SIGUSR2;

bool ask_to_show(const RunningInstance& running) {
  return running.pid > 0 && ::kill(static_cast<pid_t>(running.pid), SHOW_SIGNAL) == 0;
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
int SHOW_PIPE[2] = {-1, -1};  // one byte per ask; the write end never blocks the handler

void note_in(int fd) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  errno = saved;
}

void on_stop_signal(int) { note_in(STOP_PIPE[1]); }
void on_show_signal(int) { note_in(SHOW_PIPE[1]); }

void handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: ThreadSanitizer runs the handler once the read is interrupted
  sigaction(signal_number, &action, nullptr);
}

// The next byte of a pipe; false when it cannot be read.
bool next_byte(int fd) {
  char byte;
  ssize_t got;
  while ((got = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  return got == 1;
}

}  // namespace

// A handler that notes the signal in a pipe, not sigwait alone: threads that libraries start
// before main() (the web view's JavaScript engine starts one) do not block the signals, and
// one of them may take it.
void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that went away must not end the server
  // Asks go to a handler, never to the default action, which would end the running copy.
  if (::pipe2(SHOW_PIPE, O_CLOEXEC) == 0 && ::fcntl(SHOW_PIPE[1], F_SETFL, O_NONBLOCK) == 0) {
    handle(SHOW_SIGNAL, on_show_signal);
  } else {
    signal(SHOW_SIGNAL, SIG_IGN);
  }
  if (::pipe2(STOP_PIPE, O_CLOEXEC) != 0) return;
  handle(SIGINT, on_stop_signal);
  handle(SIGTERM, on_stop_signal);
}

void show_on_request(EventLoop& loop, std::function<void()> show) {
  if (SHOW_PIPE[0] < 0) return;
  std::thread([&loop, show = std::move(show)] {
    while (next_byte(SHOW_PIPE[0])) loop.post(show);
  }).detach();
}

void quit_on_stop_signal(EventLoop& loop) {
  std::thread([&loop] {
    // One thread of ours takes the signals, also one sent while they were blocked.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    next_byte(STOP_PIPE[0]);
    loop.quit();
  }).detach();
}

}  // namespace dabori
