// Looks at processes from the outside: whether one still runs, which of a group remain.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace dabori::test {

// True while the process exists and is no zombie.
bool process_alive(long pid);
// The live processes whose process group is pgid.
std::vector<long> live_group_members(long pgid);
// Polls pred until it holds or `seconds` have passed; its last answer.
bool eventually(const std::function<bool()>& pred, double seconds = 30);

}  // namespace dabori::test
