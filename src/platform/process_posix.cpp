#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/line_splitter.h"
#include "platform/process.h"

extern char** environ;

namespace dabori {

namespace {

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

std::vector<std::string> env_entries(const Env& env) {
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  static Pipe open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  }
};

// The spawn's attributes and file actions, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from the null device; the stop signals and SIGPIPE at their defaults
  // and nothing blocked, whatever this process does with them.
  void plain_signals_and_input(short flags) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }

  void discard_output() {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }

  // Starts argv[0], searched on PATH; the pid, or throws.
  pid_t spawn(const std::vector<std::string>& argv, const Env& env) {
    std::vector<std::string> args = argv;
    std::vector<std::string> entries = env_entries(env);
    auto c_args = c_strings(args);
    auto c_env = c_strings(entries);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, c_args.data(), c_env.data());
    if (rc != 0) throw_errno(rc);
    return pid;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// argv[0] as execve needs it: searched on PATH when it holds no slash.
std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  throw_errno(ENOENT);
}

int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// Everything the child side needs, made before the fork: after it, in the copy of a
// program with many threads, only calls that are safe in a signal handler may run.
struct Launch {
  const char* program;
  char* const* argv;
  char* const* envp;
  int out;     // write ends that become standard output and error; -1: /dev/null
  int err;
  int report;  // where a failed exec writes its errno
  int descriptor_limit;
  pid_t parent;
};

constexpr int REPORT_FD = 3;

void report_and_exit(int err) {
  [[maybe_unused]] const ssize_t ignored = ::write(REPORT_FD, &err, sizeof err);
  ::_exit(127);
}

// Standard input from /dev/null, output and error into the pipes, the report pipe as
// descriptor 3 (closed by the exec), and nothing else open.
void arrange_descriptors(const Launch& l) {
  const int moved_out = l.out >= 0 ? ::fcntl(l.out, F_DUPFD_CLOEXEC, 10) : -1;
  const int moved_err = l.err >= 0 ? ::fcntl(l.err, F_DUPFD_CLOEXEC, 10) : -1;
  const int moved_report = ::fcntl(l.report, F_DUPFD_CLOEXEC, 10);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (moved_report < 0 || null_in < 0 || null_out < 0) ::_exit(127);
  ::dup2(null_in, 0);
  ::dup2(moved_out >= 0 ? moved_out : null_out, 1);
  ::dup2(moved_err >= 0 ? moved_err : null_out, 2);
  ::dup3(moved_report, REPORT_FD, O_CLOEXEC);
  if (::close_range(REPORT_FD + 1, ~0U, 0) != 0) {
    for (int fd = REPORT_FD + 1; fd < l.descriptor_limit; ++fd) ::close(fd);
  }
}

void default_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_program(const Launch& l) {
  default_signals();
  ::execve(l.program, l.argv, l.envp);
  report_and_exit(errno);
  ::_exit(127);
}

// Ends the supervisor the way its program ended, so the exit code reads the same.
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

// A tied start: this process leads the program's group and outlives nothing. The
// parent-death signal follows the thread that forked it; when it comes, the whole group
// (the program and whatever it started, an engine's ffmpeg) is killed. The program
// itself also dies with this process, should it be killed alone. SIGUSR1 is passed on.
[[noreturn]] void supervise(const Launch& l) {
  ::setpgid(0, 0);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != l.parent) ::kill(0, SIGKILL);  // the parent died before the signal was set
  arrange_descriptors(l);
  const pid_t supervisor = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != supervisor) ::_exit(127);
    ::signal(SIGUSR1, SIG_IGN);  // kept across exec, until the program listens for it
    exec_program(l);
  }
  if (program < 0) report_and_exit(errno);
  // Only the program holds the pipes now, so their ends mean its end.
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
  ::close(REPORT_FD);
  ::close(null_fd);
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&watched, &info) < 0) continue;
    if (info.si_signo == SIGTERM) ::kill(0, SIGKILL);
    if (info.si_signo == SIGUSR1) ::kill(program, SIGUSR1);
    int status = 0;
    if (::waitpid(program, &status, WNOHANG) == program) end_like(status);
  }
}

// The errno of a failed start, or 0 once the program runs: a successful exec closes the
// report pipe's last write end.
int exec_failure(int report) {
  int err = 0;
  ssize_t got;
  while ((got = ::read(report, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// Starts a tied child under its supervisor, with its output into the write ends out and
// err (-1: the null device); the supervisor's pid, or throws.
pid_t spawn_tied(const std::vector<std::string>& argv, const Env& env, int out, int err) {
  std::vector<std::string> args = argv;
  std::vector<std::string> entries = env_entries(env);
  const std::string program = program_path(args[0]);
  auto c_args = c_strings(args);
  auto c_env = c_strings(entries);
  Pipe report = Pipe::open();
  const Launch launch{program.c_str(), c_args.data(), c_env.data(), out, err,
                      report.write.get(), descriptor_limit(), ::getpid()};
  const pid_t pid = ::fork();
  if (pid == 0) supervise(launch);
  if (pid < 0) throw_errno(errno);
  ::setpgid(pid, pid);  // also here, so that a kill made at once reaches the group
  report.write.reset();
  if (const int failure = exec_failure(report.read.get()); failure != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw_errno(failure);
  }
  return pid;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::size_t read_fd(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

Env process_env() {
  Env env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  return env;
}

void _silence_child_error_dialogs() {}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Child::Child(const std::vector<std::string>& argv, const Env& env, Streams streams, Tie tie) {
  if (argv.empty()) throw_errno(EINVAL);
  Pipe out = streams == Streams::discarded ? Pipe{} : Pipe::open();
  Pipe err = streams == Streams::separate ? Pipe::open() : Pipe{};
  if (tie == Tie::program) {
    pid_ = spawn_tied(argv, env, out.write.get(), streams == Streams::separate ? err.write.get() : out.write.get());
    out_ = std::move(out.read);
    err_ = std::move(err.read);
    enter_registry();
    return;
  }
  SpawnSetup setup;
  if (streams == Streams::discarded) {
    setup.discard_output();
  } else {
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, streams == Streams::merged ? out.write.get() : err.write.get(), 2);
  }
  posix_spawnattr_setpgroup(&setup.attr, 0);  // a group of its own, for kill_tree
  setup.plain_signals_and_input(POSIX_SPAWN_SETPGROUP);
  pid_ = setup.spawn(argv, env);
  out_ = std::move(out.read);
  err_ = std::move(err.read);
}

Child::~Child() {
  leave_registry();
  // An ended child that nobody collected would stay a zombie.
  if (!reaped_ && has_ended()) wait();
}

std::size_t Child::read_out(char* buf, std::size_t n) { return out_ ? read_fd(out_.get(), buf, n) : 0; }
std::size_t Child::read_err(char* buf, std::size_t n) { return err_ ? read_fd(err_.get(), buf, n) : 0; }

bool Child::has_ended() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (reaped_) return true;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

int Child::wait() {
  // Wait without collecting, so a concurrent kill never signals a reused pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> guard(mutex_);
  if (!reaped_) {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(static_cast<pid_t>(pid_), &status, 0)) < 0 && errno == EINTR) {
    }
    exit_code_ = got < 0 ? -1 : exit_code_of(status);  // never report success for a lost child
    reaped_ = true;
  }
  return exit_code_;
}

bool Child::wait_for(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!has_ended()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Child::signal(bool whole_group) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (reaped_) return;
  // The group outlives its ended leader until the leader is collected.
  ::kill(whole_group ? -static_cast<pid_t>(pid_) : static_cast<pid_t>(pid_), SIGKILL);
}

void Child::bring_forward() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!reaped_) ::kill(static_cast<pid_t>(pid_), SIGUSR1);
}

void for_each_line(Child& child, const std::function<void(std::string_view)>& on_line, std::size_t max_line) {
  LineSplitter lines(on_line, max_line);
  char buf[65536];
  int quiet_after_end_ms = 0;
  for (;;) {
    pollfd pfd{child.out_fd(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (child.has_ended() && (quiet_after_end_ms += 100) >= LEFTOVER_GRACE_MS) child.kill_tree();
      continue;
    }
    const std::size_t n = child.read_out(buf, sizeof buf);
    if (n == 0) break;
    quiet_after_end_ms = 0;
    lines.push(buf, n);
  }
  lines.finish();
}

Captured capture(const std::vector<std::string>& argv, double timeout_seconds, const Env& env) {
  Child child(argv, env, Streams::separate, Tie::program);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  Captured result;
  pollfd fds[2] = {{child.out_fd(), POLLIN, 0}, {child.err_fd(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  int quiet_after_end_ms = 0;
  char buf[65536];
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child.kill_tree();
      child.wait();
      throw std::runtime_error("timed out after " + std::to_string(static_cast<int>(timeout_seconds)) + " seconds");
    }
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (child.has_ended() && (quiet_after_end_ms += 100) >= LEFTOVER_GRACE_MS) child.kill_tree();
      continue;
    }
    quiet_after_end_ms = 0;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const std::size_t n = read_fd(fds[k].fd, buf, sizeof buf);
      if (n == 0) {
        fds[k].fd = -1;
        --open_streams;
      } else {
        sinks[k]->append(buf, n);
      }
    }
  }
  result.code = child.wait();
  return result;
}

void start_detached(const std::vector<std::string>& argv, const Env& env) {
  if (argv.empty()) throw_errno(EINVAL);
  SpawnSetup setup;
  setup.discard_output();
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);  // descriptors others left inheritable
  setup.plain_signals_and_input(POSIX_SPAWN_SETSID);
  const pid_t pid = setup.spawn(argv, env);
  // Collected in the background, so that it never stays a zombie while we run.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace dabori
