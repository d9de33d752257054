// A temporary home with an empty PATH, so the tools found are only those a test installs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/engine/engine.h"
#include "support/stand_in.h"
#include "support/temp_home.h"

namespace dabori::test {

class EngineTest : public testing::Test {
 protected:
  fs::path install_tool(const char* name) { return write_stand_in(home.folders.user_bin / name, Script()); }

  std::shared_ptr<Job> make_job(Json opts, const std::string& url = "https://youtu.be/x") {
    return std::make_shared<Job>(url, std::make_shared<const Json>(std::move(opts)));
  }

  TempHome home;

 private:
  static std::string made(const fs::path& folder) {
    fs::create_directories(folder);
    return to_utf8(folder);
  }
  ScopedEnv path_{"PATH", made(home.root / "empty-path")};
};

}  // namespace dabori::test
