/*
 * Words a caught exception for the user: a Failure's message goes out as it stands, and others get
 * a Korean kind in front, found by testing the dynamic type.
 */
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/failure.h"

namespace dabori {

namespace {

// Korean names of the kinds of failure that reach the user.
const char* kind_of(const std::exception& e) {
  // Derived types are tested before their bases: type_error is also a json::exception, and
  // filesystem_error a system_error.
  if (dynamic_cast<const nlohmann::json::type_error*>(&e)) return "형식 오류";
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "값 오류";
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "파일 오류";
  if (dynamic_cast<const std::system_error*>(&e)) return "시스템 오류";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "값 오류";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "범위 오류";
  return "오류";
}

}  // namespace

std::string failure_text(const std::exception& e) {
  if (dynamic_cast<const Failure*>(&e)) return e.what();
  return std::string(kind_of(e)) + ": " + e.what();
}

}  // namespace dabori
