// A temporary home with an empty PATH, so the tools found are only those a test installs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/engine/engine.h"
#include "support/temp_home.h"

namespace dabori::test {

class EngineTest : public testing::Test {
 protected:
  EngineTest() {
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    fs::create_directories(home.root / "empty-path");
    test::set_env("PATH", to_utf8(home.root / "empty-path"));
  }
  ~EngineTest() override { test::set_env("PATH", saved_path_); }

  fs::path install_tool(const char* name) {
    return write_executable(USER_BIN / name, "#!/bin/sh\nexit 0\n");
  }

  std::shared_ptr<Job> make_job(Json opts, const std::string& url = "https://youtu.be/x") {
    return std::make_shared<Job>(url, std::make_shared<const Json>(std::move(opts)));
  }

  TempHome home;

 private:
  std::string saved_path_;
};

}  // namespace dabori::test
