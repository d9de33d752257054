/*
 * Runs a headless loop on the test's thread, feeding it work from before run(), from a second
 * thread and from inside a work item.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/event_loop.h"

namespace dabori {
namespace {

TEST(HeadlessLoop, RunsPostedWorkInOrderOnItsThreadUntilQuit) {
  const auto loop = make_headless_loop();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  loop->post([&] { order.push_back(1); });  // before run()
  std::thread poster([&] {
    for (int i = 2; i <= 50; ++i) {
      // i is copied since the for loop may have moved on before this runs; the vectors outlive the
      // work, so references do.
      loop->post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
    loop->quit();
  });
  loop->run();
  poster.join();
  ASSERT_EQ(order.size(), 50u) << "quit waits for the work posted before it";
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i + 1);
  for (const auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(HeadlessLoop, WorkCanQuitTheLoop) {
  const auto loop = make_headless_loop();
  bool after = false;
  loop->post([&] { loop->quit(); });
  // Already queued when the first item calls quit(), so it must still run.
  loop->post([&] { after = true; });
  loop->run();
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace dabori
