// The one reading of version numbers, shared by the engine's release check and the
// self-update.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/version_numbers.h"

namespace dabori {
namespace {

TEST(Versions, OneNumberForEachPieceBetweenDots) {
  const struct {
    const char* text;
    std::vector<long long> numbers;
  } cases[] = {
      {"1.02.3", {1, 2, 3}},
      {"2025.04.30.045", {2025, 4, 30, 45}},  // a nightly engine: four numbers
      {"3.1.0-rc", {3, 1, 0}},
      {"3.1.0-rc2", {3, 1, 0}},  // a suffix never makes a version newer
      {"3.10", {3, 10}},
      {"-1.2", {-1, 2}},
      {"v3.9.0", {0, 9, 0}},  // a leading letter: never newer than a real release
      {"3..1", {3, 0, 1}},
      {"  +4. 5x.-", {4, 5, 0}},
      {"", {0}},
      {"nightly", {0}},
      {"-x", {0}},
      {"1.99999999999999999999999", {1, LLONG_MAX}},
      {"1.-99999999999999999999999", {1, -LLONG_MAX}},
  };
  for (const auto& c : cases) EXPECT_EQ(ver_tuple(c.text), c.numbers) << c.text;
}

TEST(Versions, OrderCountsMissingNumbersAsZero) {
  const struct {
    const char* older;
    const char* newer;
  } ordered[] = {
      {"3.9.0", "3.10.0"}, {"3.0", "3.0.1"},           {"", "0.0.1"},  {"1.2.3", "1.2.3.1"},
      {"1.2.3", "1.2.10"}, {"2025.01.02", "2025.10.01"}, {"v3.9.0", "3.8.0"},
  };
  for (const auto& c : ordered) {
    EXPECT_TRUE(ver_lt(c.older, c.newer)) << c.older << " < " << c.newer;
    EXPECT_FALSE(ver_lt(c.newer, c.older)) << c.newer << " < " << c.older;
  }
  const struct {
    const char* a;
    const char* b;
  } same[] = {{"3.0", "3.0.0"}, {"3.1.0-rc", "3.1.0"}, {"01.2.3", "1.2.3"}, {"", "0"}, {"nightly", "0.0"}};
  for (const auto& c : same) {
    EXPECT_FALSE(ver_lt(c.a, c.b)) << c.a << " vs " << c.b;
    EXPECT_FALSE(ver_lt(c.b, c.a)) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace dabori
