#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Silence after the child's own end, past which leftover programs holding its pipes
// are ended.
constexpr int LEFTOVER_GRACE_MS = 1000;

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

Child::Child(const std::vector<std::string>& argv, const Env& env, Streams streams) {
  if (argv.empty()) throw_errno(EINVAL);
  Pipe out = streams == Streams::discarded ? Pipe{} : Pipe::open();
  Pipe err = streams == Streams::separate ? Pipe::open() : Pipe{};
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
  Child child(argv, env, Streams::separate);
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
