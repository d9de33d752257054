#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/line_splitter.h"
#include "base/path_text.h"
#include "platform/process.h"

namespace dabori {

namespace {

constexpr UINT ERROR_MODE = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

[[noreturn]] void throw_last_error() {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
}

std::wstring wide(std::string_view text) { return from_utf8(text).wstring(); }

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
    line += quoted(wide(arg));
  }
  return line;
}

// An inheritable pipe end reaches every child created while it is open. Creating the pipes,
// the child and closing our copies of its ends as one step keeps a child started at the same
// moment on another thread (a download beside a "--version") from holding this child's
// pipes open, and its reader from waiting for that other child's end.
std::mutex& spawn_mutex() {
  static std::mutex m;
  return m;
}

std::size_t read_fd(int fd, char* buf, std::size_t n) {
  const int got = _read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace

std::wstring environment_block(const Env& env) {
  std::vector<std::wstring> entries;
  for (const auto& [name, value] : env) entries.push_back(wide(name) + L"=" + wide(value));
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
      env[to_utf8(fs::path(entry.substr(0, eq)))] = to_utf8(fs::path(entry.substr(eq + 1)));
    }
    FreeEnvironmentStringsW(block);
  }
  return env;
}

void _silence_child_error_dialogs() { SetErrorMode(ERROR_MODE); }

Child::Child(const std::vector<std::string>& argv, const Env& env, Streams streams, Tie tie) {
  std::wstring line = command_line(argv);
  std::wstring block = environment_block(env);
  std::lock_guard<std::mutex> spawning(spawn_mutex());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (streams != Streams::discarded) {
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) throw_last_error();
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  }
  if (streams == Streams::separate) {
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
      const DWORD err = GetLastError();
      CloseHandle(out_read);
      CloseHandle(out_write);
      throw std::system_error(static_cast<int>(err), std::system_category());
    }
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out_write;
  si.hStdError = streams == Streams::separate ? err_write : out_write;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
  const DWORD err = GetLastError();
  if (out_write) CloseHandle(out_write);
  if (err_write) CloseHandle(err_write);
  if (!ok) {
    if (out_read) CloseHandle(out_read);
    if (err_read) CloseHandle(err_read);
    throw std::system_error(static_cast<int>(err), std::system_category());
  }
  CloseHandle(pi.hThread);
  handle_ = pi.hProcess;
  pid_ = static_cast<long>(pi.dwProcessId);
  if (out_read) out_fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(out_read), _O_RDONLY | _O_BINARY);
  if (err_read) err_fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(err_read), _O_RDONLY | _O_BINARY);
  if (tie == Tie::program) enter_registry();
}

Child::~Child() {
  leave_registry();
  if (out_fd_ >= 0) _close(out_fd_);
  if (err_fd_ >= 0) _close(err_fd_);
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::size_t Child::read_out(char* buf, std::size_t n) { return out_fd_ < 0 ? 0 : read_fd(out_fd_, buf, n); }
std::size_t Child::read_err(char* buf, std::size_t n) { return err_fd_ < 0 ? 0 : read_fd(err_fd_, buf, n); }

bool Child::has_ended() { return WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0; }

int Child::wait() {
  WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
  return static_cast<int>(code);
}

bool Child::wait_for(double seconds) {
  return WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0;
}

void Child::signal(bool whole_group) {
  if (!whole_group) {
    TerminateProcess(static_cast<HANDLE>(handle_), 1);
    return;
  }
  // taskkill /T reaches the ffmpeg and ffprobe that the engine started.
  try {
    Child taskkill({"taskkill", "/F", "/T", "/PID", std::to_string(pid_)}, utf8_env(), Streams::merged);
    char buf[4096];
    while (taskkill.read_out(buf, sizeof buf) > 0) {
    }
    taskkill.wait();
  } catch (...) {
    // Already ended, or no taskkill: nothing to do.
  }
}

void for_each_line(Child& child, const std::function<void(std::string_view)>& on_line, std::size_t max_line) {
  LineSplitter lines(on_line, max_line);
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
  if (!child->wait_for(timeout_seconds)) {
    child->kill();
    out_reader.detach();
    err_reader.detach();
    throw std::runtime_error("timed out after " + std::to_string(static_cast<int>(timeout_seconds)) + " seconds");
  }
  out_reader.join();
  err_reader.join();
  result->code = child->wait();
  return *result;
}

}  // namespace dabori
