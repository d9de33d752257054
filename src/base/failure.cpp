#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/failure.h"

namespace dabori {

namespace {

const char* kind_of(const std::exception& e) {
  if (dynamic_cast<const nlohmann::json::type_error*>(&e)) return "TypeError";
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "ValueError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";  // filesystem_error too
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
  if (dynamic_cast<const std::runtime_error*>(&e)) return "RuntimeError";
  return "Error";
}

}  // namespace

std::string failure_text(const std::exception& e) { return std::string(kind_of(e)) + ": " + e.what(); }

}  // namespace dabori
