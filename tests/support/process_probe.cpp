/*
 * Answers questions about other processes by reading Linux's /proc. The group and descendant
 * queries filter one parsed scan of the stat files, while the command line, port and library
 * queries read their own entries. Each result is a snapshot: processes may start or end during the
 * scan, and one whose stat line can no longer be read is passed over.
 */
#include "support/process_probe.h"

#include "support/fake_engine.h"
#include "support/temp_home.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace dabori::test {

namespace {

struct ProcessStat {
  long pid = 0;
  std::string comm;
  char state = '?';
  long ppid = 0;
  long group = 0;
  // Z is a zombie and X a dead process; both can still be listed although they no longer run.
  bool live() const { return state != 'Z' && state != 'X'; }
};

// Gives an empty list where /proc cannot be opened.
std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> processes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    std::ifstream in(entry.path() / "stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    const auto open = text.find('(');
    // Searching from the end finds the parenthesis that closes comm, as the later fields hold
    // none. In "42 (a) b) S 1 42" open is 3 and close is 8, so comm is "a) b" and the scan reads
    // S, 1 and 42.
    const auto close = text.rfind(')');
    ProcessStat p;
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &p.state, &p.ppid, &p.group) != 3) {
      continue;
    }
    p.pid = std::stol(name);
    p.comm = text.substr(open + 1, close - open - 1);
    processes.push_back(p);
  }
  return processes;
}

}  // namespace

std::vector<long> live_group_members(long pgid) {
  std::vector<long> members;
  for (const ProcessStat& p : all_processes()) {
    if (p.group == pgid && p.live()) members.push_back(p.pid);
  }
  return members;
}

std::vector<long> processes_naming(const std::string& text) {
  std::vector<long> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The kernel separates arguments with NUL bytes, so a blank in text does not match the gap
    // between two arguments.
    const std::string cmdline = read_text(entry.path() / "cmdline");
    if (cmdline.find(text) != std::string::npos && process_alive(std::stol(name))) found.push_back(std::stol(name));
  }
  return found;
}

std::vector<long> descendants_named(long pid, const std::string& name) {
  const std::vector<ProcessStat> processes = all_processes();
  std::set<long> below = {pid};
  for (bool grew = true; grew;) {
    grew = false;
    // A child may be listed before its parent, so the passes repeat until one adds nothing. With
    // pid 10 and the list 12 (parent 11), 11 (parent 10), the first pass adds 11, the second 12,
    // and the third ends the loop.
    for (const ProcessStat& p : processes) grew |= below.count(p.ppid) && below.insert(p.pid).second;
  }
  std::vector<long> found;
  for (const ProcessStat& p : processes) {
    // Linux cuts comm to 15 characters, so a longer name matches nothing here.
    if (p.pid != pid && below.count(p.pid) && p.live() && p.comm == name) found.push_back(p.pid);
  }
  return found;
}

std::vector<int> listening_tcp_ports(long pid) {
  // The process's sockets by inode, then the kernel's table of listening ones.
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // "socket:[12345]" has 14 characters: skipping 8 and taking 14 - 9 = 5 leaves the inode
    // "12345". A descriptor closed meanwhile yields an empty target and is ignored.
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // State 0A marks a listening socket. The port is the hexadecimal part after the colon:
      // "0100007F:1F90" gives 8080. Separate IPv4 and IPv6 sockets on one port list it twice.
      if (state == "0A" && inodes.count(inode)) ports.push_back(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

std::set<std::string> mapped_libraries(long pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  // "start-end perms offset dev inode path": the path, where there is one, is the last field.
  for (std::string line; std::getline(maps, line);) {
    // Anonymous mappings and names such as "[heap]" have no slash and are skipped. A library
    // mapped in several pieces appears once, thanks to the set.
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string name = std::filesystem::path(line.substr(slash)).filename().string();
    if (name.find(".so") != std::string::npos) names.insert(name);
  }
  return names;
}

}  // namespace dabori::test
