/*
 * Starts the real program under awkward conditions and checks that it still serves its page:
 * broken settings, a data folder that cannot be made, stop signals and taken ports. Each start
 * gets its own temporary home, which has to be prepared before the program is launched. The folder
 * picker is the exception: it runs as a short child process that must leave no data folder.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include "web/web_support.h"

namespace dabori {
namespace {

using test::exchange;
using test::PortHolder;
using test::HeadlessProgram;
using test::TempHome;
using test::write_text;

TEST(StartUp, ServesWhateverTheDataFolderAndSettingsHold) {
  const struct {
    const char* name;
    std::string settings;  // empty: none
    bool data_folder_is_a_file;
  } cases[] = {
      {"wrong-typed settings",
       R"({"outdir": 5, "mode": [], "quality": null, "openafter": "x", "concurrency": "two", "auto_update": {}})",
       false},
      {"settings that are not JSON", "{{{", false},
      {"a data folder that cannot be made", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (!c.settings.empty()) write_text(home.folders.config, c.settings);
    Env env;
    if (c.data_folder_is_a_file) {
      write_text(home.root / "not-a-folder", "");
      // A regular file where the folder's parent should be, so creating anything below it fails.
      env["LOCALAPPDATA"] = (home.root / "not-a-folder").string();
    }
    HeadlessProgram program(home, env);
    EXPECT_EQ(exchange(program.port, "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n").status, 200);
    test::expect_clean_stop(program);
  }
}

TEST(StartUp, AFolderPickerChildStartsNothingElse) {
  TempHome home;
  // Removed beforehand, so that a data folder found afterwards can only come from the child.
  fs::remove_all(home.data());
  const auto [code, output] = run_quiet({DABORI_EXE, "--pick-folder", home.root.string(), (home.root / "picked").string()});
  EXPECT_NE(code, -1) << output;
  EXPECT_FALSE(fs::exists(home.data())) << "no data folder";
}

// On Windows every test stops the program with Ctrl+C (expect_clean_stop); the signals are
// POSIX's own.
#ifndef _WIN32
TEST(StartUp, AStopSignalEndsTheProgramWithCodeZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempHome home;
    HeadlessProgram program(home);
    EXPECT_TRUE(program.address.starts_with("http://127.0.0.1:"));
    EXPECT_EQ(exchange(program.port, "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n").status, 200);
    ::kill(static_cast<pid_t>(program.child().pid()), sig);
    test::expect_clean_stop(program);
  }
}
#endif

// Another test's program may hold ports of the range at the same time, so only ports
// that this test holds itself are certain to be taken.
TEST(StartUp, ATakenPortIsPassedOver) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows runs one instance at a time; the port search is the same code";
#endif
  TempHome first_home;
  HeadlessProgram first(first_home);
  // Made after the first program has started, since its port is known only then. With the first on
  // 8777 this holds 8778, and the second can get 8779 at the earliest.
  const PortHolder next(first.port + 1);
  TempHome second_home;
  HeadlessProgram second(second_home);
  EXPECT_NE(second.port, first.port);
  // If someone else already had that port, it may have been released since, so nothing is claimed
  // about it.
  if (next.held()) {
    EXPECT_NE(second.port, first.port + 1);
  }
  // The range is 30 ports wide: 8806 - 8777 + 1.
  EXPECT_GE(second.port, 8777);
  EXPECT_LE(second.port, 8806);
  EXPECT_EQ(second.address, "http://127.0.0.1:" + std::to_string(second.port) + "/");
  EXPECT_EQ(exchange(second.port, "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n").status, 200);
  test::expect_clean_stop(second);
  test::expect_clean_stop(first);
}

}  // namespace
}  // namespace dabori
