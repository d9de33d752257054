/*
 * Gives a test a temporary home with its own folders, and holds the file helpers other test code
 * uses. TempHome creates the tree, points the environment variables into it and then computes the
 * program's folders, so that order matters; its destructor removes the tree.
 */
#include "support/temp_home.h"

#include "platform/platform.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace dabori::test {

TempHome::TempHome() {
  root = make_temp_folder("dabori-test-");
  home = root / "home";
  local = root / "local";
  fs::create_directories(home);
  fs::create_directories(local);
  set_env(HOME_VARIABLE, to_utf8(home));
  set_env("LOCALAPPDATA", to_utf8(local));
  folders = Folders::of_this_program();
}

TempHome::~TempHome() {
  std::error_code ec;
  // A test may have taken permissions away from the root, and without them its contents could not
  // be listed or deleted.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  remove_tree(root);
}

void remove_tree(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // Deepest first: each folder's entries are listed after it.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) fs::remove(*entry, ec);
  fs::remove(root, ec);
}

void remove_at_exit(const TempHome& home) {
  static std::mutex mutex;
  // Allocated and not freed, so the list still exists when the exit handler runs.
  static std::vector<fs::path>* roots = new std::vector<fs::path>;
  std::lock_guard<std::mutex> guard(mutex);
  // The handler is registered with the first root alone and then covers those added later.
  if (roots->empty()) {
    std::atexit([] {
      for (const fs::path& root : *roots) remove_tree(root);
    });
  }
  roots->push_back(home.root);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

fs::path write_executable(const fs::path& path, const std::string& text) {
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
  return path;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace dabori::test
