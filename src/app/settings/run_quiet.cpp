/*
 * Runs a command and returns its exit code with its out and err texts joined and trimmed; a
 * std::exception becomes code -1 with the message as text.
 */
#include <exception>

#include "app/settings/process.h"

namespace dabori {

namespace {

std::string trimmed(std::string text) {
  const char* space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  // Text of nothing but whitespace comes back empty.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::pair<int, std::string> run_quiet(const std::vector<std::string>& cmd, double timeout_seconds) {
  try {
    Captured got = capture(cmd, timeout_seconds, utf8_env());
    return {got.code, trimmed(utf8_lossy(got.out + got.err))};
  } catch (const std::exception& e) {
    return {-1, e.what()};
  }
}

}  // namespace dabori
