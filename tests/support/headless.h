// The built program, by default in --headless mode, with its own temporary home.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_home.h"

namespace dabori::test {

class HeadlessProgram {
 public:
  // Starts the program (by default the built one) and waits for the address line on its
  // standard output.
  explicit HeadlessProgram(const TempHome& home, const Env& extra_env = {}, const fs::path& exe = DABORI_EXE,
                           const std::vector<std::string>& args = {"--headless"});
  ~HeadlessProgram();

  std::string address;  // "http://127.0.0.1:PORT/"
  int port = 0;

  // SIGTERM, then the exit code; error_output() then holds all the program wrote there.
  int stop();
  // Kills the program alone (SIGKILL on POSIX), then the exit code.
  int kill_now();
  const std::string& error_output() const { return error_output_; }
  Child& child() { return *child_; }

 private:
  int collect();

  std::unique_ptr<Child> child_;
  bool stopped_ = false;
  std::thread error_reader_;  // drains the error output, so a long report never blocks the program
  std::string error_output_;
};

// The first line the child writes on its standard output, without the line end; throws
// when none comes within the time.
std::string read_first_line(Child& child, double seconds);

// Stops the program and expects exit code 0 with no sanitizer report on its error output.
void expect_clean_stop(HeadlessProgram& program);

}  // namespace dabori::test
