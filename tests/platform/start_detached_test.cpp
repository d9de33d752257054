// A program started to outlive this one: not waited for, on its own, holding nothing of ours.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "support/wait_for.h"

namespace dabori {
namespace {

namespace fs = std::filesystem;

class StartDetached : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place and creates the folder, so the pattern must be a writable
  // string of our own. The destructor removes the folder with everything the script left in it.
  StartDetached() {
    std::string pattern = (fs::temp_directory_path() / "dabori-detached-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
  }
  ~StartDetached() override { fs::remove_all(folder); }

  fs::path folder;
};

TEST_F(StartDetached, DoesNotWaitAndLeavesTheProgramOnItsOwn) {
  int open_pipe[2];
  ASSERT_EQ(::pipe(open_pipe), 0);  // inheritable, as a careless library's would be
  const fs::path gate = folder / "gate";
  const fs::path report = folder / "report";
  const fs::path script = folder / "detached.sh";
  {
    std::ofstream out(script);
    // Field 6 of /proc/PID/stat is the session id. cut splits at single spaces and the program's
    // name is field 2, so the script's file name must contain no space. The report is written
    // under a temporary name and then moved, so that once it exists it is complete.
    out << "#!/bin/sh\n"
        << "while [ ! -e '" << gate.string() << "' ]; do sleep 0.02; done\n"
        << "{ cut -d' ' -f6 /proc/$$/stat; echo $$; readlink /proc/$$/fd/0; "
        << "if [ -e /proc/$$/fd/" << open_pipe[1] << " ]; then echo inherited; else echo closed; fi; } > '"
        << report.string() << ".tmp'\n"
        << "mv '" << report.string() << ".tmp' '" << report.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);

  start_detached({script.string()}, utf8_env());
  std::ofstream(gate).close();  // only now may the program go on: the start did not wait
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(report); }));
  ::close(open_pipe[0]);
  ::close(open_pipe[1]);

  std::ifstream in(report);
  std::string session, pid, input, pipe_state;
  std::getline(in, session);
  std::getline(in, pid);
  std::getline(in, input);
  std::getline(in, pipe_state);
  // A process whose session id equals its own pid leads that session, so it is no longer in the
  // session of this test program.
  EXPECT_EQ(session, pid) << "a session of its own";
  EXPECT_EQ(input, "/dev/null");
  EXPECT_EQ(pipe_state, "closed");
}

TEST_F(StartDetached, AProgramThatIsMissingFailsToStart) {
  EXPECT_THROW(start_detached({(folder / "missing").string()}, utf8_env()), std::system_error);
  // An empty command is reported the same way as a missing program, by an exception.
  EXPECT_THROW(start_detached({}, utf8_env()), std::system_error);
}

}  // namespace
}  // namespace dabori
