#include "app/desktop/pick_folder.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>

#include "base/fileio.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace dabori {

namespace {

constexpr std::string_view RESULT_PREFIX = "_pick_";
constexpr std::string_view RESULT_SUFFIX = ".txt";

// A new name for every pick, so that pickers running at once never share a file.
fs::path result_file(const fs::path& data_dir) {
  char name[32];
  std::snprintf(name, sizeof name, "_pick_%08x.txt", static_cast<unsigned>(std::random_device{}()));
  return data_dir / name;
}

// The dialog reports forward slashes; Windows paths read with backslashes. Elsewhere a
// backslash is an ordinary character in a name, so the path stays as it is.
std::string native_separators(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

}  // namespace

std::vector<std::string> picker_command() { return {to_utf8(executable_path()), PICK_FOLDER_ARG}; }

bool is_pick_result_name(std::string_view name) {
  if (!name.starts_with(RESULT_PREFIX) || !name.ends_with(RESULT_SUFFIX)) return false;
  const std::string_view hex = name.substr(RESULT_PREFIX.size(), name.size() - RESULT_PREFIX.size() - RESULT_SUFFIX.size());
  return hex.size() == 8 && hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

FolderPicker::FolderPicker(std::vector<std::string> picker, double limit_seconds)
    : picker_(std::move(picker)), limit_seconds_(limit_seconds) {}

std::string FolderPicker::pick(const fs::path& data_dir, const std::string& initial) {
  const fs::path result = result_file(data_dir);
  std::string chosen;
  try {
    chosen = run(initial, result);
  } catch (...) {
    // The picker could not start: nothing was chosen.
  }
  std::error_code ec;
  fs::remove(result, ec);
  return chosen;
}

std::string FolderPicker::run(const std::string& initial, const fs::path& result) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (open_) {
    open_->bring_forward();
    return {};
  }
  std::vector<std::string> argv = picker_;
  argv.push_back(initial);
  argv.push_back(to_utf8(result));
  // Tied: the dialog ends with the program, however it ends, and writes nothing after.
  Child child(argv, utf8_env(), Streams::discarded, Tie::program);
  open_ = &child;
  lock.unlock();
  const bool ended = child.wait_for(limit_seconds_);
  lock.lock();
  open_ = nullptr;
  lock.unlock();
  if (!ended) {
    child.kill_tree();
    child.wait();
    return {};
  }
  const auto text = read_file(result);
  return text ? native_separators(std::string(trim_blanks(*text))) : std::string();
}

}  // namespace dabori
