/*
 * Splits the wide command line and converts each argument to UTF-8, falling back to argv when the
 * split fails.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/arguments.h"
#include "platform/wide.h"

namespace dabori {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(from_wide(wide[i]));
  // One call frees the array and its strings, which share a block.
  LocalFree(wide);
  return args;
}

}  // namespace dabori
