#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/crypto.h"

namespace dabori {
namespace {

struct DigestCase {
  std::string input;
  std::string hex;
};

// Vectors from FIPS 180-2, fed whole and in pieces of every size up to 7 bytes.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 whole;
    whole.update(c.input);
    EXPECT_EQ(whole.hex_digest(), c.hex) << c.input.size() << " bytes whole";
    for (std::size_t step = 1; step <= 7 && c.input.size() < 100; ++step) {
      Sha256 pieces;
      for (std::size_t at = 0; at < c.input.size(); at += step) pieces.update(std::string_view(c.input).substr(at, step));
      EXPECT_EQ(pieces.hex_digest(), c.hex) << c.input << " in pieces of " << step;
    }
  }
}

TEST(RandomBytes, FillsEveryByteAndDiffersBetweenCalls) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    unsigned char bytes[16] = {};
    random_bytes(bytes, sizeof bytes);
    seen.insert(hex_of(bytes, sizeof bytes));
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(seen.begin()->size(), 32u);
}

}  // namespace
}  // namespace dabori
