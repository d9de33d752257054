// The supervisor of a tied child (Linux): a small program that the platform layer starts in
// place of the child, so that no copy of the whole program has to wait beside each engine.
//
//   dabori-supervisor PARENT_PID PROGRAM ARGV0 [ARG...]
//
// It arrives as the leader of a process group of its own, with SIGTERM, SIGCHLD and SIGUSR1
// blocked, standard input on the null device, the child's output and error as descriptors 1
// and 2, and the write end of the report pipe as descriptor 3. It starts PROGRAM with the
// arguments from ARGV0 on, exactly as given, in its own environment. A program that cannot
// start writes its errno into the report pipe; a successful start closes the pipe. When the
// parent dies the whole group (the program and whatever it started, an engine's ffmpeg) is
// killed; the program also dies should the supervisor be killed alone; SIGUSR1 is passed on;
// the supervisor ends the way its program ended, so that the exit code reads the same.
//
// Only libc, and only what a small single-threaded program needs.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int REPORT_FD = 3;
constexpr int FIRST_PROGRAM_ARG = 3;

[[noreturn]] void report_and_exit(int err) {
  [[maybe_unused]] const ssize_t ignored = ::write(REPORT_FD, &err, sizeof err);
  ::_exit(127);
}

// A decimal pid and nothing else, or -1.
pid_t pid_of(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = ::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value <= 0 || static_cast<pid_t>(value) != value) return -1;
  return static_cast<pid_t>(value);
}

void set_default(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
}

// In the forked child: the program, dying with the supervisor. SIGUSR1 stays ignored across
// the exec until the program listens for it, so that a request before then ends nothing.
[[noreturn]] void exec_program(pid_t supervisor, char* program, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != supervisor) ::_exit(127);
  ::signal(SIGUSR1, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, environ);
  report_and_exit(errno);
}

// Ends the supervisor the way its program ended.
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  set_default(sig);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

// Only the program holds the pipes now, so their ends mean its end.
void let_go_of_the_pipes() {
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
  ::close(REPORT_FD);
  if (null_fd > 2) ::close(null_fd);
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked and at their defaults from the starter already; once more, should anyone else
  // start this program.
  const int watched_signals[] = {SIGTERM, SIGCHLD, SIGUSR1};
  sigset_t watched;
  sigemptyset(&watched);
  for (const int sig : watched_signals) {
    sigaddset(&watched, sig);
    set_default(sig);
  }
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  if (::fcntl(REPORT_FD, F_SETFD, FD_CLOEXEC) != 0) ::_exit(127);  // not started as a supervisor
  const pid_t parent = argc > FIRST_PROGRAM_ARG ? pid_of(argv[1]) : -1;
  if (parent < 0) report_and_exit(EINVAL);
  // The parent-death signal follows the thread that started this program.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::kill(0, SIGKILL);  // the parent died before the signal was set
  const pid_t supervisor = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) exec_program(supervisor, argv[2], argv + FIRST_PROGRAM_ARG);
  if (program < 0) report_and_exit(errno);
  let_go_of_the_pipes();
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&watched, &info) < 0) continue;
    if (info.si_signo == SIGTERM) ::kill(0, SIGKILL);
    if (info.si_signo == SIGUSR1) ::kill(program, SIGUSR1);
    int status = 0;
    if (::waitpid(program, &status, WNOHANG) == program) end_like(status);
  }
}
