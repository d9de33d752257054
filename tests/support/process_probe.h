// Looks at processes from the outside: which of a process group remain.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace dabori::test {

// The live processes (zombies excluded) whose process group is pgid.
std::vector<long> live_group_members(long pgid);

// Processes still running whose command line names `text` (a job's own folder).
std::vector<long> processes_naming(const std::string& text);

// The live processes below pid (at any depth) whose command name is `name`.
std::vector<long> descendants_named(long pid, const std::string& name);

// The TCP ports on which the process listens.
std::vector<int> listening_tcp_ports(long pid);

// The shared libraries the process has mapped, by file name ("libc.so.6").
std::set<std::string> mapped_libraries(long pid);

}  // namespace dabori::test
