#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/child_text.h"
#include "support/fake_engine.h"
#include "support/process_probe.h"
#include "support/stand_in.h"
#include "support/temp_home.h"

namespace dabori {
namespace {

using test::live_group_members;
using test::process_alive;
using test::wait_for;

// The encoded surrogate gives three replacement characters because ED cannot be followed by A0 in
// UTF-8: ED is invalid alone, and A0 and 80 are then stray continuation bytes.
TEST(DecodeLine, TriesUtf8ThenCp949ThenReplaces) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "[download]  42.0%\n", "[download]  42.0%\n"},
      {"UTF-8 Korean", "한글 제목\n", "한글 제목\n"},
      // iconv -f UTF-8 -t CP949 <<< '한글 제목' (line ending kept)
      {"cp949 Korean", "\xC7\xD1\xB1\xDB \xC1\xA6\xB8\xF1\r\n", "한글 제목\r\n"},
      // iconv -f UTF-8 -t CP949 <<< '똠방각하': 똠 lies in cp949's extension beyond EUC-KR
      {"cp949 extended Hangul", "\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF", "똠방각하"},
      {"valid in neither", "\xFF\xFE abc", "\xEF\xBF\xBD\xEF\xBF\xBD abc"},
      // A truncated sequence is one invalid sequence and gets one replacement character.
      {"truncated at the end", "abc\xE2\x82", "abc\xEF\xBF\xBD"},
      {"truncated before ASCII", "\xF0\x9F\x98!", "\xEF\xBF\xBD!"},
      {"encoded surrogate", "\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_line(c.bytes), c.text);
  }
}

// PYTHONUTF8 is set to "0" beforehand to show that the switch overrides an inherited value and is
// not merely added when absent.
TEST(Utf8Env, AddsTheEnginesSwitchesToACopy) {
  const test::ScopedEnv probe("DABORI_PROBE", "kept");
  const test::ScopedEnv switched_off("PYTHONUTF8", "0");
  const Env env = utf8_env();
  EXPECT_EQ(env.at("PYTHONUTF8"), "1");
  EXPECT_EQ(env.at("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(env.at("DABORI_PROBE"), "kept");
  EXPECT_EQ(test::get_env("PYTHONUTF8"), "0") << "the process's own environment is untouched";
}

// A program made of the steps: the stand-in, in a temporary folder that lives as long as
// the test program.
std::string program(const test::Script& script) {
  // Created at the first call and removed by its destructor when the test program exits, so a
  // returned path stays valid across tests.
  static const struct Folder {
    fs::path path = test::make_temp_folder("dabori-programs-");
    ~Folder() { fs::remove_all(path); }
  } folder;
  static int made = 0;
  return to_utf8(test::write_stand_in(folder.path / ("program-" + std::to_string(++made)), script));
}

using test::Stream;
using Steps = test::Steps;

// Blanks are trimmed only at the two ends of the joined output: "out\nerr\n" becomes "out\nerr". A
// program that cannot be started does not throw here. It yields -1 with the system's error text,
// and an empty command counts as an invalid argument.
TEST(RunQuiet, ReturnsTheCodeAndTheTrimmedJoinedOutput) {
  const struct {
    const char* name;
    std::vector<std::string> cmd;
    int code;
    std::string text;
  } cases[] = {
      {"stdout line then stderr line", {program(Steps().line("out").line("err", Stream::err))}, 0, "out\nerr"},
      {"streams joined with nothing between", {program(Steps().print("a").print("b", Stream::err))}, 0, "ab"},
      {"exit code and surrounding blanks", {program(Steps().line("  2025.04.30  ").exit(3))}, 3, "2025.04.30"},
      {"invalid UTF-8 replaced", {program(Steps().bytes("x\377y"))}, 0, "x\xEF\xBF\xBDy"},
      {"the engine's environment", {program(Steps().line("{env:PYTHONUTF8} {env:PYTHONIOENCODING}"))}, 0, "1 utf-8"},
      {"a program that does not exist", {"/nonexistent/yt-dlp", "--version"}, -1, std::strerror(ENOENT)},
      {"an empty command", {}, -1, std::strerror(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, text] = run_quiet(c.cmd, 30);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.text);
  }
}

TEST(RunQuiet, ATimeOutEndsTheChildAndYieldsMinusOne) {
  test::TempHome home;
  const fs::path pid_file = home.root / "pid";
  const auto [code, text] =
      run_quiet({program(Steps().write(to_utf8(pid_file), "{pid}").sleep(300))}, 1);
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(text.empty());
  const long pid = std::stol(test::read_text(pid_file));
  EXPECT_TRUE(wait_for([&] { return !process_alive(pid); }));
}

// A program that starts a grandchild, reports its pid and waits for it.
std::unique_ptr<Child> parent_of_grandchild(long& grandchild) {
  // The program is written once and shared by the tests that call this function. Run without
  // arguments it starts itself again as "sleeper", prints that pid and waits.
  static const std::string parent = program(test::Script()
                                                .on({}, Steps().spawn("sleeper").line("{child}").wait_children())
                                                .part("sleeper", Steps().sleep(300)));
  auto child = std::make_unique<Child>(std::vector<std::string>{parent}, utf8_env(), Streams::merged);
  std::string line;
  char c;
  while (child->read_out(&c, 1) == 1 && c != '\n') line += c;
  // The pid line arrives only after the spawn, so the grandchild has been started when this
  // function returns. An empty line, from a child that failed early, makes stol throw.
  grandchild = std::stol(line);
  return child;
}

TEST(KillTree, EndsTheChildWithTheProgramsItStarted) {
  long grandchild = 0;
  auto child = parent_of_grandchild(grandchild);
  ASSERT_TRUE(process_alive(grandchild));
  kill_tree(*child);
  // Death by a signal is reported as 128 plus its number, as shells do: 137 for SIGKILL, which is
  // 9.
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  // The child's pid also serves as the id of its process group. The members may take a moment to
  // disappear, hence the polling.
  EXPECT_TRUE(wait_for([&] { return live_group_members(child->pid()).empty(); }));
  EXPECT_FALSE(process_alive(grandchild));
}

// A program whose output nobody reads (the browser that xdg-open starts) must never block
// on a full pipe.
TEST(Child, DiscardedOutputNeverBlocksTheChild) {
  // One million bytes on each stream is far more than a pipe normally buffers, so a child writing
  // into an unread pipe would hang here.
  Child child({program(Steps().repeat(std::string(1, '\0'), 1000000).repeat(std::string(1, '\0'), 1000000, Stream::err))},
              utf8_env(), Streams::discarded);
  ASSERT_TRUE(child.wait_for(60));
  EXPECT_EQ(child.wait(), 0);
  char buf[16];
  // With discarded output there is nothing to read, and read_out must report the end at once
  // instead of waiting.
  EXPECT_EQ(child.read_out(buf, sizeof buf), 0u);
}

TEST(KillTree, IsQuietForAnEndedChildAndFromTwoThreads) {
  Child ended({program(Steps().exit(7))}, utf8_env(), Streams::merged);
  ASSERT_TRUE(ended.wait_for(30));
  kill_tree(ended);  // ended, not yet collected
  // The kill came after the end, so the program's own code must come back, not 137.
  EXPECT_EQ(ended.wait(), 7);
  kill_tree(ended);  // collected
  EXPECT_EQ(ended.wait(), 7);

  long grandchild = 0;
  auto running = parent_of_grandchild(grandchild);
  std::thread other([&] { kill_tree(*running); });
  kill_tree(*running);
  other.join();
  EXPECT_EQ(running->wait(), 128 + SIGKILL);
}

// The default limit is 4 MiB (4 << 20 = 4,194,304 bytes). Each view is copied into a string, so
// the result does not depend on the reader's buffer.
std::vector<std::string> lines_of(Child& child, std::size_t max_line = 4u << 20) {
  std::vector<std::string> lines;
  for_each_line(child, [&](std::string_view line) { lines.emplace_back(line); }, max_line);
  return lines;
}

TEST(ForEachLine, DeliversEveryLineWithItsEnding) {
  Child child({program(Steps().print("a\nb\r\n").line("err", Stream::err).print("c"))}, utf8_env(), Streams::merged);
  // Line endings are passed on as they came, "\r\n" included, and a last piece without an ending
  // still counts as a line.
  EXPECT_EQ(lines_of(child), (std::vector<std::string>{"a\n", "b\r\n", "err\n", "c"}));
  EXPECT_EQ(child.wait(), 0);
}

TEST(ForEachLine, SplitsAnOverlongLine) {
  Child child({program(Steps().print("0123456789"))}, utf8_env(), Streams::merged);
  // With a limit of 4, ten bytes come as pieces of 4, 4 and 2. Nothing is dropped.
  EXPECT_EQ(lines_of(child, 4), (std::vector<std::string>{"0123", "4567", "89"}));
  child.wait();
}

TEST(ForEachLine, ALeftoverGrandchildHoldingThePipeDoesNotBlockTheReader) {
  Child child({program(test::Script()
                           .on({}, Steps().line("first").spawn("sleeper").line("{child}"))
                           .part("sleeper", Steps().sleep(300)))},
              utf8_env(), Streams::merged);
  // Reading happens in another thread so that a reader that never returns fails the test instead
  // of hanging it.
  auto reading = std::async(std::launch::async, [&] { return lines_of(child); });
  if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::kill(-static_cast<pid_t>(child.pid()), SIGKILL);  // let the reader go before failing
    FAIL() << "the reader waited on the leftover grandchild";
  }
  const auto lines = reading.get();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first\n");
  const long grandchild = std::stol(lines[1]);
  // The leftover program must be ended as well, not just ignored by the reader.
  EXPECT_TRUE(wait_for([&] { return !process_alive(grandchild); }));
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace dabori
