#include "support/process_probe.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace dabori::test {

std::vector<long> live_group_members(long pgid) {
  std::vector<long> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    std::ifstream in(entry.path() / "stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    const auto close = text.rfind(')');
    char state = '?';
    long ppid = 0, group = 0;
    if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &group) != 3) continue;
    if (group == pgid && state != 'Z' && state != 'X') members.push_back(std::stol(name));
  }
  return members;
}

}  // namespace dabori::test
