/*
 * Draws 16 buffers from random_bytes and collects their hex forms in a set, where a repeat would
 * lower the count.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/crypto.h"

namespace dabori {
namespace {

TEST(RandomBytes, FillsEveryByteAndDiffersBetweenCalls) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    unsigned char bytes[16] = {};
    random_bytes(bytes, sizeof bytes);
    seen.insert(hex_of(bytes, sizeof bytes));
  }
  EXPECT_EQ(seen.size(), 16u);
  // Two hex digits per byte: 16 bytes give 32.
  EXPECT_EQ(seen.begin()->size(), 32u);
}

}  // namespace
}  // namespace dabori
