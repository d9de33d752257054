// The two engines the real-engine tests run against: Debian backports' yt-dlp installed as
// /usr/bin/yt-dlp, and the newest of the Debian mirror's unstable suite, which
// scripts/newest_engine.sh extracts into tests/cache/engines/newest.
#pragma once

#include <string>
#include <vector>

#include "app/settings/settings.h"

namespace dabori::test {

inline const std::vector<std::string> TEST_ENGINES = {"backports", "newest"};

// Puts the named engine into folder as the program's engine file (a launcher script for
// the extracted one). Empty text on success, else why it is not there.
std::string install_test_engine(const std::string& name, const fs::path& folder);

}  // namespace dabori::test
