#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include "platform/platform.h"
#include "platform/process.h"

extern char** environ;

namespace dabori {

namespace {

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

constexpr const char* SUPERVISOR_NAME = "dabori-supervisor";
constexpr int REPORT_FD = 3;  // where the supervisor finds the report pipe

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

  // Standard input from the null device, out and err (-1: the null device) as 1 and 2, the
  // report pipe as 3, nothing else. The sources lie above 3, so no action overwrites another's.
  void supervisor_descriptors(int out, int err, int report) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const auto& [from, to] : {std::pair{out, 1}, std::pair{err, 2}}) {
      if (from >= 0) posix_spawn_file_actions_adddup2(&actions, from, to);
      else posix_spawn_file_actions_addopen(&actions, to, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, report, REPORT_FD);
    posix_spawn_file_actions_addclosefrom_np(&actions, REPORT_FD + 1);
  }

  // A group of its own at once, so that a kill made right after the start reaches it; the
  // signals it waits for blocked from the start, so that none ends it before it waits, and
  // every signal it or the program relies on at its default, whatever this process does.
  void supervisor_signals() {
    sigset_t watched, defaults;
    sigemptyset(&watched);
    for (int sig : {SIGTERM, SIGCHLD, SIGUSR1}) sigaddset(&watched, sig);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &watched);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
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

// The supervisor of tied children, in _internal beside the running program: installed
// there, and put there by the build beside the programs that it builds.
const std::string& supervisor_path() {
  static const std::string path = (executable_path().parent_path() / "_internal" / SUPERVISOR_NAME).string();
  return path;
}

// A copy of fd above the descriptors that the spawn's file actions fill, so that no action
// overwrites the source of a later one.
UniqueFd above_report_fd(int fd) {
  if (fd < 0) return UniqueFd();
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, REPORT_FD + 1);
  if (moved < 0) throw_errno(errno);
  return UniqueFd(moved);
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

// Starts a tied child under its supervisor (src/supervisor), with its output into the write
// ends out and err (-1: the null device); the supervisor's pid, or throws. The supervisor
// arrives leading a group of its own, its watched signals blocked and at their defaults,
// with standard input on the null device, out and err as 1 and 2, the report pipe as 3 and
// nothing else open; the program's start failures come back through the report pipe.
pid_t spawn_tied(const std::vector<std::string>& argv, const Env& env, int out, int err) {
  const std::string program = program_path(argv[0]);
  std::vector<std::string> args{supervisor_path(), std::to_string(::getpid()), program};
  args.insert(args.end(), argv.begin(), argv.end());
  Pipe report = Pipe::open();
  const UniqueFd moved_out = above_report_fd(out);
  const UniqueFd moved_err = above_report_fd(err);
  UniqueFd moved_report = above_report_fd(report.write.get());
  report.write.reset();
  SpawnSetup setup;
  setup.supervisor_descriptors(moved_out.get(), moved_err.get(), moved_report.get());
  setup.supervisor_signals();
  pid_t pid = -1;
  try {
    pid = setup.spawn(args, env);
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "보조 프로그램(_internal/" + std::string(SUPERVISOR_NAME) + ")을 실행하지 못했습니다");
  }
  moved_report.reset();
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
