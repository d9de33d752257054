// The kind names that stand before a failure's description.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/failure.h"

namespace dabori {
namespace {

std::string text_of(const std::function<void()>& fail) {
  try {
    fail();
  } catch (const std::exception& e) {
    return failure_text(e);
  }
  return "";
}

TEST(FailureText, AFailureIsItsOwnMessage) {
  EXPECT_EQ(text_of([] { throw Failure("저장 폴더를 만들 수 없습니다."); }), "저장 폴더를 만들 수 없습니다.");
  EXPECT_EQ(text_of([] { throw Failure("그 항목을 찾을 수 없습니다.", Failure::Kind::not_found); }),
            "그 항목을 찾을 수 없습니다.");
}

TEST(FailureText, KoreanKindColonDescription) {
  namespace fs = std::filesystem;
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(text_of([] { throw std::runtime_error("저장 폴더를 만들 수 없습니다."); }), "오류: 저장 폴더를 만들 수 없습니다.");
  EXPECT_EQ(text_of([&] { throw std::system_error(denied); }), "시스템 오류: " + denied.message());
  EXPECT_TRUE(text_of([&] { throw fs::filesystem_error("cannot write", fs::path("/x"), denied); }).starts_with("파일 오류: "));
  EXPECT_TRUE(text_of([] { nlohmann::json broken = nlohmann::json::parse("{"); }).starts_with("값 오류: "));
  EXPECT_TRUE(text_of([] { (void)nlohmann::json(1).get<std::string>(); }).starts_with("형식 오류: "));
  EXPECT_EQ(text_of([] { throw std::out_of_range("7"); }), "범위 오류: 7");
  EXPECT_EQ(text_of([] { throw std::logic_error("x"); }), "오류: x");
}

}  // namespace
}  // namespace dabori
