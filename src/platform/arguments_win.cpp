#include <windows.h>
#include <shellapi.h>

#include "base/path_text.h"
#include "platform/arguments.h"

namespace dabori {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(fs::path(wide[i])));
  LocalFree(wide);
  return args;
}

}  // namespace dabori
