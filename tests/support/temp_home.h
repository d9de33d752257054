// A temporary LOCALAPPDATA and HOME for one test, so no test touches the real home folder.
#pragma once

#include <filesystem>
#include <string>

#include "app/settings/settings.h"
#include "support/test_os.h"

namespace dabori::test {

class TempHome {
 public:
  TempHome();  // sets LOCALAPPDATA and HOME, then resolves the folders
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  fs::path root;
  fs::path home;   // HOME
  fs::path local;  // LOCALAPPDATA
  Folders folders;  // this test program's folders with the data folder in `local`
  fs::path data() const { return local / from_utf8(APP_NAME); }
  fs::path user_bin() const { return data() / "bin"; }
};

// A home kept until the test program exits (a world its cases share) is never destroyed, so
// its folder is removed at exit instead: one test program runs once per case.
void remove_at_exit(const TempHome& home);

// Removes the folder with everything in it, as far as it can, and never waits: the tree is
// listed before anything goes. libstdc++'s remove_all loops forever on Windows over a file
// that another program holds open with delete sharing, as its deletion stays pending.
void remove_tree(const fs::path& root);

// Writes an executable file (a script with its #! line).
fs::path write_executable(const fs::path& path, const std::string& text);
void write_text(const fs::path& path, const std::string& text);
std::string read_text(const fs::path& path);

}  // namespace dabori::test
