// Looks at processes from the outside: which of a process group remain.
#pragma once

#include <string>
#include <vector>

namespace dabori::test {

// The live processes (zombies excluded) whose process group is pgid.
std::vector<long> live_group_members(long pgid);

// The live processes whose command line holds token (under wine: a Windows program's own
// command line).
std::vector<long> processes_naming(const std::string& token);

// The TCP ports on which the process listens.
std::vector<int> listening_tcp_ports(long pid);

}  // namespace dabori::test
