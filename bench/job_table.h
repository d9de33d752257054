// A job table as a day of use leaves it: the 80 jobs of bench/jobs.txt run by the bench
// engine (bench_engine.h) in a temporary home, 72 finished, 3 running, 5 waiting.
#pragma once

#include <filesystem>

#include "app/web/app_state.h"
#include "support/temp_home.h"

namespace dabori::bench {

class JobTable {
 public:
  // Sets HOME and LOCALAPPDATA to a fresh temporary folder and fills the state's manager.
  explicit JobTable(const std::filesystem::path& bench_dir);
  ~JobTable();  // ends the running engines; the home goes with them
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;

  AppState& app() { return *app_; }

 private:
  test::TempHome home_;
  std::unique_ptr<AppState> app_;
};

}  // namespace dabori::bench
