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

std::string run_picker(const std::vector<std::string>& picker, const std::string& initial, const fs::path& result,
                       double limit_seconds) {
  std::vector<std::string> argv = picker;
  argv.push_back(initial);
  argv.push_back(to_utf8(result));
  Child child(argv, utf8_env(), Streams::discarded);
  if (!child.wait_for(limit_seconds)) {
    child.kill_tree();
    child.wait();
    return {};
  }
  const auto text = read_file(result);
  return text ? native_separators(std::string(trim_blanks(*text))) : std::string();
}

}  // namespace

std::vector<std::string> picker_command() { return {to_utf8(executable_path()), PICK_FOLDER_ARG}; }

std::string pick_folder(const std::vector<std::string>& picker, const fs::path& data_dir, const std::string& initial,
                        double limit_seconds) {
  const fs::path result = result_file(data_dir);
  std::string chosen;
  try {
    chosen = run_picker(picker, initial, result, limit_seconds);
  } catch (...) {
    // The picker could not start: nothing was chosen.
  }
  std::error_code ec;
  fs::remove(result, ec);
  return chosen;
}

}  // namespace dabori
