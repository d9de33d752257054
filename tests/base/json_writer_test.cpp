#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.h"

namespace dabori {
namespace {

// The text written member by member is the text of the value tree, byte for byte: the page
// and the store read both.
TEST(JsonWriter, WritesWhatTheTreeSerializes) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "한글 제목 · 完",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f\x7f end"),
      std::string("nul \0 inside", 12),
      "bad \xff byte",
      "cut \xed\x95",        // a sequence cut short
      "surrogate \xed\xa0\x80",
      "overlong \xc0\xaf",
      "emoji 😀 ok",
  };
  const std::vector<double> numbers = {0.0, -0.0, 1.0, 100.0, 99.9, 0.1, 1e20, 1.5e-7, 123456789.125,
                                       1e300, -2.5, std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity()};
  for (const std::string& text : texts) {
    std::string out;
    append_json(out, text);
    EXPECT_EQ(out, serialize_json(Json(text))) << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
  for (double number : numbers) {
    std::string out;
    append_json(out, number);
    EXPECT_EQ(out, serialize_json(Json(number))) << number;
  }
}

TEST(JsonWriter, AnObjectIsTheSameAsItsTree) {
  const std::optional<long long> none;
  const std::optional<long long> some = 7;
  const auto write = [&](auto& object) {
    object.member("id", "a\"b");
    object.member("count", 42);
    object.member("big", 9'000'000'000'000LL);
    object.member("negative", -3LL);
    object.member("ratio", 0.5);
    object.member("none", none);
    object.member("some", some);
    object.member("flag", true);
    object.member("files", std::vector<std::string>{"a", "\xff"});
    object.member("names", std::vector<std::string_view>{"x", "y"});
    object.member("nested", Json{{"k", Json::array({1, nullptr})}});
    object.end();
  };
  std::string text;
  JsonTextObject as_text(text);
  write(as_text);
  Json tree;
  JsonTreeObject as_tree(tree);
  write(as_tree);
  EXPECT_EQ(text, serialize_json(tree));
  EXPECT_EQ(tree["none"], Json());
  EXPECT_EQ(tree["some"], 7);
}

}  // namespace
}  // namespace dabori
