// Windows: a child inherits its own pipe ends and nothing else that is inheritable at the
// moment it starts, such as a file that another thread is writing.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/process.h"

namespace dabori {
namespace {

namespace fs = std::filesystem;

TEST(Inheritance, AFileOpenInAnotherThreadCanBeRenamedWhileALongChildRuns) {
  const fs::path folder = fs::temp_directory_path() / ("dabori-inherit-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  const fs::path written = folder / "config.json.tmp";
  std::promise<void> opened, child_started;
  // Written the way every whole-file write of the program is: a C++ stream, inheritable by
  // default in the C runtime.
  std::thread writer([&] {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << "{}";
    opened.set_value();
    child_started.get_future().wait();
  });
  opened.get_future().wait();
  Child child({PROCESS_TREE_EXE, "parent"}, utf8_env(), Streams::merged);
  child_started.set_value();
  writer.join();

  // The child's own pipe still reaches it.
  std::string line;
  char c;
  while (child.read_out(&c, 1) == 1 && c != '\n') line += c;
  EXPECT_GT(std::stol(line), 0) << "the child's first line: " << line;

  std::error_code ec;
  fs::rename(written, folder / "config.json", ec);
  EXPECT_FALSE(ec) << "the running child holds the file: " << ec.message();
  EXPECT_FALSE(child.has_ended()) << "the child must still run while the file is renamed";

  child.kill_tree();
  child.wait();
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace dabori
