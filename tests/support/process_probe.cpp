#include "support/process_probe.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace dabori::test {

namespace {

struct Stat {
  char state = '?';
  long pgid = -1;
};

// /proc/PID/stat: "pid (comm) state ppid pgrp ..."; comm may hold blanks and parentheses.
bool read_stat(long pid, Stat& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  long ppid = 0;
  return std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &out.state, &ppid, &out.pgid) == 3;
}

}  // namespace

bool process_alive(long pid) {
  Stat st;
  return read_stat(pid, st) && st.state != 'Z' && st.state != 'X';
}

std::vector<long> live_group_members(long pgid) {
  std::vector<long> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    Stat st;
    if (read_stat(pid, st) && st.pgid == pgid && st.state != 'Z' && st.state != 'X') members.push_back(pid);
  }
  return members;
}

bool eventually(const std::function<bool()>& pred, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace dabori::test
