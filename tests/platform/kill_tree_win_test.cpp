// Windows: a kill reaches the whole tree of a child through its job object, and a tree tied
// to the program ends when its owner does, however the owner ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "support/wait_for.h"

namespace dabori {
namespace {

bool alive(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::string first_line(Child& child) {
  std::string line;
  char c;
  while (child.read_out(&c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::unique_ptr<Child> start_tree(const std::string& mode, Tie tie = Tie::none) {
  return std::make_unique<Child>(std::vector<std::string>{PROCESS_TREE_EXE, mode}, utf8_env(), Streams::merged, tie);
}

TEST(KillTree, EndsTheChildAndWhatItStartedWhetherOrNotItsParentStillRuns) {
  for (const std::string mode : {"parent", "parent-exits"}) {
    SCOPED_TRACE(mode);
    auto child = start_tree(mode);
    const long grandchild = std::stol(first_line(*child));
    if (mode == "parent-exits") {
      ASSERT_TRUE(child->wait_for(30));
    }
    ASSERT_TRUE(alive(grandchild));
    kill_tree(*child);
    kill_tree(*child);  // again: quiet
    EXPECT_TRUE(test::wait_for([&] { return !alive(grandchild); }));
    ASSERT_TRUE(child->wait_for(30));
    EXPECT_EQ(child->wait(), mode == "parent" ? 1 : 0);
  }
}

TEST(KillTree, ATiedTreeEndsWithTheChildObject) {
  auto child = start_tree("parent", Tie::program);
  const long pid = child->pid();
  const long grandchild = std::stol(first_line(*child));
  child.reset();
  EXPECT_TRUE(test::wait_for([&] { return !alive(pid) && !alive(grandchild); }));
}

// The owner stands for this program: killed alone, it leaves nothing of its tied tree behind.
TEST(KillTree, ATiedTreeEndsWhenItsOwnerIsKilled) {
  auto owner = start_tree("owner");
  std::istringstream pids(first_line(*owner));
  long child = 0, grandchild = 0;
  ASSERT_TRUE(pids >> child >> grandchild);
  ASSERT_TRUE(alive(child) && alive(grandchild));
  owner->kill();
  ASSERT_TRUE(owner->wait_for(30));
  EXPECT_TRUE(test::wait_for([&] { return !alive(child) && !alive(grandchild); }));
}

// A program that the child left running, holding its output, must not keep a reader
// waiting: it ends a second after the child, for a capture and for a line reader alike.
TEST(Leftovers, AProgramHoldingTheOutputEndsSoonAfterTheChild) {
  const auto [code, text] = run_quiet({PROCESS_TREE_EXE, "leaves-holder"}, 60);
  ASSERT_EQ(code, 0) << text;
  const long captured_leftover = std::stol(text);
  EXPECT_TRUE(test::wait_for([&] { return !alive(captured_leftover); }));

  auto child = start_tree("leaves-holder");
  std::string lines;
  for_each_line(*child, [&](std::string_view line) { lines += line; });
  EXPECT_EQ(child->wait(), 0);
  const long read_leftover = std::stol(lines);
  EXPECT_TRUE(test::wait_for([&] { return !alive(read_leftover); }));
}

}  // namespace
}  // namespace dabori
