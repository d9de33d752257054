// A job table as a day of use leaves it: the 80 jobs of bench/jobs.txt run by the bench
// engine (bench/fake-engine.sh) in a temporary home, 72 finished, 3 running, 5 waiting.
#pragma once

#include <filesystem>

namespace dabori::bench {

class JobTable {
 public:
  // Sets HOME and LOCALAPPDATA to a fresh temporary folder and fills MANAGER.
  explicit JobTable(const std::filesystem::path& bench_dir);
  ~JobTable();  // ends the running engines and removes the folder
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace dabori::bench
