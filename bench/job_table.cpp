#include "job_table.h"

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/engine.h"

namespace dabori::bench {

namespace {

constexpr int SLOTS = 3;

struct Request {
  std::string mode;
  std::vector<std::string> urls;
};

// The download requests of jobs.txt: "mode link" lines, a blank line after each request.
std::vector<Request> read_requests(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<Request> requests(1);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('#')) continue;
    if (line.empty()) {
      if (!requests.back().urls.empty()) requests.emplace_back();
      continue;
    }
    std::istringstream fields(line);
    std::string mode, url;
    fields >> mode >> url;
    requests.back().mode = mode;
    requests.back().urls.push_back(url);
  }
  if (requests.back().urls.empty()) requests.pop_back();
  return requests;
}

bool all_finished(const std::vector<std::shared_ptr<Job>>& jobs) {
  for (const auto& job : jobs)
    if (!job->finished()) return false;
  return true;
}

std::size_t count_in_state(const Json& records, const char* state) {
  std::size_t n = 0;
  for (const Json& record : records) n += record["state"] == state;
  return n;
}

void wait_for(const char* what, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

JobTable::JobTable(const fs::path& bench_dir) {
  std::string pattern = (fs::temp_directory_path() / "dabori-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "local");
  setenv("HOME", (root_ / "home").c_str(), 1);
  setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
  init_folders();
  fs::create_directories(USER_BIN);
  fs::copy_file(bench_dir / "fake-engine.sh", USER_BIN / YTDLP_NAME);

  MANAGER = std::make_shared<Manager>(SLOTS);
  const std::vector<Request> requests = read_requests(bench_dir / "jobs.txt");
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const auto options = std::make_shared<const Json>(save_config(Json{{"mode", requests[r].mode}}));
    std::vector<std::shared_ptr<Job>> jobs;
    for (const std::string& url : requests[r].urls) jobs.push_back(MANAGER->add(url, options));
    if (r + 1 < requests.size()) wait_for("finished jobs", [&] { return all_finished(jobs); });
  }
  // The last request's engines never end: wait until every slot shows progress.
  const std::size_t waiting = requests.back().urls.size() - SLOTS;
  wait_for("running jobs", [waiting] {
    const Json records = MANAGER->snapshot();
    std::size_t downloading = 0;
    for (const Json& record : records) downloading += record["phase"] == "받는 중";
    return downloading == SLOTS && count_in_state(records, "queued") == waiting;
  });
}

JobTable::~JobTable() {
  MANAGER->shutdown_all();
  wait_for("engines to end", [] {
    const Json records = MANAGER->snapshot();
    return count_in_state(records, "running") == 0;
  });
  // Now, while the process layer's statics still stand: the jobs' engines leave them as
  // they go.
  MANAGER.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace dabori::bench
