#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/line_splitter.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace dabori {

namespace {

constexpr UINT ERROR_MODE = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

[[noreturn]] void throw_error(DWORD err) { throw std::system_error(static_cast<int>(err), std::system_category()); }
[[noreturn]] void throw_last_error() { throw_error(GetLastError()); }

// Owns a kernel handle, so that every path, the error paths included, closes it.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (handle_) CloseHandle(handle_);
  }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (handle_ && handle_ != other.handle_) CloseHandle(handle_);
    handle_ = other.release();
    return *this;
  }

  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }  // for a call that fills in a new handle
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
  // The write end is inherited by the next child; the read end stays ours.
  static Pipe open() {
    Pipe pipe;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(pipe.read.out(), pipe.write.out(), &inherit, 0)) throw_last_error();
    SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
    return pipe;
  }
};

// A C runtime descriptor that owns the pipe's read end.
UniqueFd descriptor_of(UniqueHandle& read_end) {
  if (!read_end.get()) return UniqueFd();
  return UniqueFd(_open_osfhandle(reinterpret_cast<intptr_t>(read_end.release()), _O_RDONLY | _O_BINARY));
}

// One argument quoted by the rules that CommandLineToArgvW reverses.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += L' ';
    line += quoted(to_wide(arg));
  }
  return line;
}

std::size_t read_fd(int fd, char* buf, std::size_t n) {
  const int got = _read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

struct Started {
  UniqueHandle process;
  UniqueHandle thread;  // the first thread, for a start made CREATE_SUSPENDED
  DWORD pid = 0;
};

// The attribute list that gives a child exactly the handles named, none of the others that
// happen to be inheritable: a file another thread has open at that moment (the settings'
// temporary file, update.log) would otherwise stay open in the child and fail its rename.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) throw_last_error();
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD err = GetLastError();
      DeleteProcThreadAttributeList(list_);
      throw_error(err);
    }
  }
  ~InheritedHandles() { DeleteProcThreadAttributeList(list_); }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // the list points into it
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts the command line with the given standard output and error (null for none), which
// are then the only handles it inherits.
Started create_process(const std::vector<std::string>& argv, const Env& env, DWORD flags, HANDLE out, HANDLE err) {
  std::wstring line = command_line(argv);
  std::wstring block = environment_block(env);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;  // never this process's own console handles
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  const BOOL inherit = out != nullptr;
  std::optional<InheritedHandles> handles;
  if (inherit) {
    // A handle named twice is refused.
    handles.emplace(err && err != out ? std::vector<HANDLE>{out, err} : std::vector<HANDLE>{out});
    si.lpAttributeList = handles->list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags | CREATE_UNICODE_ENVIRONMENT,
                      block.data(), nullptr, &si.StartupInfo, &pi)) {
    throw_last_error();
  }
  return {UniqueHandle(pi.hProcess), UniqueHandle(pi.hThread), pi.dwProcessId};
}

// A job for one child's tree: whatever the child starts joins it, so one call ends them all,
// those whose parent has ended included. Tied to the program, the job ends its processes when
// its last handle closes: when the Child goes, or however this program ends.
UniqueHandle make_job(bool tied) {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.get() || !tied) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return UniqueHandle();
  }
  return job;
}

HANDLE process_handle(const std::shared_ptr<void>& process) { return static_cast<HANDLE>(process.get()); }

}  // namespace

std::wstring environment_block(const Env& env) {
  std::vector<std::wstring> entries;
  for (const auto& [name, value] : env) entries.push_back(to_wide(name) + L"=" + to_wide(value));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  return block + L'\0';
}

Env process_env() {
  Env env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      const std::wstring entry(e);
      const auto eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      env[from_wide(entry.substr(0, eq))] = from_wide(entry.substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
  }
  return env;
}

void _silence_child_error_dialogs() { SetErrorMode(ERROR_MODE); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) _close(fd_);
  fd_ = fd;
}

Child::Child(const std::vector<std::string>& argv, const Env& env, Streams streams, Tie tie) {
  Pipe out = streams == Streams::discarded ? Pipe{} : Pipe::open();
  Pipe err = streams == Streams::separate ? Pipe::open() : Pipe{};
  UniqueHandle job = make_job(tie == Tie::program);
  // Suspended until it is in the job, so that nothing it starts escapes.
  Started started = create_process(argv, env, CREATE_NO_WINDOW | CREATE_SUSPENDED, out.write.get(),
                                   streams == Streams::separate ? err.write.get() : out.write.get());
  // Windows refuses a file that is no Windows program; wine runs it as a program of its host
  // and hands back no process, which nobody could wait for or end: the same refusal here.
  if (!started.process.get()) throw_error(ERROR_BAD_EXE_FORMAT);
  // Where no job can be had (a job of the program's own that allows none inside), the child
  // runs anyway and a kill reaches its tree through taskkill.
  if (job.get() && !AssignProcessToJobObject(job.get(), started.process.get())) job = UniqueHandle();
  ResumeThread(started.thread.get());
  process_ = std::shared_ptr<void>(started.process.release(), CloseHandle);
  if (job.get()) job_ = std::shared_ptr<void>(job.release(), CloseHandle);
  pid_ = static_cast<long>(started.pid);
  out_ = descriptor_of(out.read);
  err_ = descriptor_of(err.read);
  if (tie == Tie::program) enter_registry();
}

Child::~Child() { leave_registry(); }

std::size_t Child::read_out(char* buf, std::size_t n) { return out_ ? read_fd(out_.get(), buf, n) : 0; }
std::size_t Child::read_err(char* buf, std::size_t n) { return err_ ? read_fd(err_.get(), buf, n) : 0; }

bool Child::has_ended() { return WaitForSingleObject(process_handle(process_), 0) == WAIT_OBJECT_0; }

int Child::wait() {
  WaitForSingleObject(process_handle(process_), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_handle(process_), &code);
  return static_cast<int>(code);
}

bool Child::wait_for(double seconds) {
  return WaitForSingleObject(process_handle(process_), static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0;
}

// A program of the system folder by its full path: a bare name would find a program of the
// same name in the working folder first.
static std::string system_program(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw std::runtime_error("no system folder");
  return from_wide(std::wstring(folder, n) + L"\\" + name);
}

void Child::bring_forward() {
  // The pid stays the child's own while its handle is held.
  struct Search {
    DWORD pid;
  } search{static_cast<DWORD>(pid_)};
  EnumWindows(
      [](HWND window, LPARAM found) -> BOOL {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == reinterpret_cast<Search*>(found)->pid && IsWindowVisible(window)) {
          if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
          SetForegroundWindow(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
}

void Child::signal(bool whole_group) {
  if (!whole_group) {
    TerminateProcess(process_handle(process_), 1);
    return;
  }
  if (job_) {
    TerminateJobObject(static_cast<HANDLE>(job_.get()), 1);
    return;
  }
  // taskkill /T reaches the ffmpeg and ffprobe that the engine started, while their parent runs.
  try {
    Child taskkill({system_program(L"taskkill.exe"), "/F", "/T", "/PID", std::to_string(pid_)}, utf8_env(),
                   Streams::merged);
    char buf[4096];
    while (taskkill.read_out(buf, sizeof buf) > 0) {
    }
    taskkill.wait();
  } catch (...) {
    // Already ended, or no taskkill: nothing to do.
  }
}

namespace {

// Ends what the child left running once the child has been gone a second and reading has
// not finished: a program that inherited the pipes (wine's desktop process, started by a
// child's first window) would keep every reader waiting.
class LeftoverWatch {
 public:
  explicit LeftoverWatch(Child& child) : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, &child] {
      for (int after_end_ms = 0; WaitForSingleObject(done_.get(), 100) == WAIT_TIMEOUT;) {
        if (child.has_ended() && (after_end_ms += 100) >= LEFTOVER_GRACE_MS) {
          child.kill_tree();
          return;
        }
      }
    });
  }
  ~LeftoverWatch() {
    SetEvent(done_.get());
    thread_.join();
  }
  LeftoverWatch(const LeftoverWatch&) = delete;
  LeftoverWatch& operator=(const LeftoverWatch&) = delete;

 private:
  UniqueHandle done_;
  std::thread thread_;
};

}  // namespace

void for_each_line(Child& child, const std::function<void(std::string_view)>& on_line, std::size_t max_line) {
  LineSplitter lines(on_line, max_line);
  const LeftoverWatch leftovers(child);
  char buf[65536];
  for (std::size_t n; (n = child.read_out(buf, sizeof buf)) > 0;) lines.push(buf, n);
  lines.finish();
}

Captured capture(const std::vector<std::string>& argv, double timeout_seconds, const Env& env) {
  auto child = std::make_shared<Child>(argv, env, Streams::separate, Tie::program);
  auto result = std::make_shared<Captured>();
  // Readers own their buffers, so a time-out can leave them behind safely.
  std::thread err_reader([child, result] {
    char buf[65536];
    for (std::size_t n; (n = child->read_err(buf, sizeof buf)) > 0;) result->err.append(buf, n);
  });
  std::thread out_reader([child, result] {
    char buf[65536];
    for (std::size_t n; (n = child->read_out(buf, sizeof buf)) > 0;) result->out.append(buf, n);
  });
  const LeftoverWatch leftovers(*child);
  if (!child->wait_for(timeout_seconds)) {
    child->kill_tree();
    out_reader.detach();
    err_reader.detach();
    throw std::runtime_error("timed out after " + std::to_string(static_cast<int>(timeout_seconds)) + " seconds");
  }
  out_reader.join();
  err_reader.join();
  result->code = child->wait();
  return *result;
}

void start_detached(const std::vector<std::string>& argv, const Env& env) {
  if (argv.empty()) throw_error(ERROR_INVALID_PARAMETER);
  create_process(argv, env, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr);
}

}  // namespace dabori
