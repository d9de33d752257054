/*
 * Fills a job table by running the requests of jobs.txt through a real Manager, with the bench
 * engine in the place of the downloader. The engine is written into the temporary home before the
 * first job is added. Requests run one after another, and the last one is left with its engines
 * busy and the rest queued. The destructor shuts the state down and waits for those engines before
 * freeing it.
 */
#include "job_table.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "app/engine/engine.h"
#include "bench_engine.h"
#include "support/wait_for.h"

namespace dabori::bench {

namespace {

// Both the manager's limit and the number of downloads the constructor waits for.
constexpr int SLOTS = 3;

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
  // Turns a timeout into an exception that names what was awaited.
  if (!test::wait_for(done)) throw std::runtime_error(std::string("timed out: ") + what);
}

}  // namespace

JobTable::JobTable(const fs::path& bench_dir) {
  const std::vector<Request> requests = read_requests(bench_dir / "jobs.txt");
  const Folders& folders = home_.folders;
  write_bench_engine(folders.user_bin / YTDLP_NAME, requests);

  app_ = std::make_unique<AppState>(folders, Maintenance::make(folders), std::make_shared<Manager>(folders, SLOTS));
  Manager& manager = app_->manager();
  for (std::size_t r = 0; r < requests.size(); ++r) {
    // All jobs of one request share these options.
    const auto options = std::make_shared<const Json>(save_config(folders, Json{{"mode", requests[r].mode}}));
    std::vector<std::shared_ptr<Job>> jobs;
    for (const std::string& url : requests[r].urls) jobs.push_back(manager.add(url, options));
    // The last request is not awaited here, since its downloads do not finish.
    if (r + 1 < requests.size()) wait_for("finished jobs", [&] { return all_finished(jobs); });
  }
  // The last request's engines never end: wait until every slot shows progress.
  const std::size_t waiting = requests.back().urls.size() - SLOTS;
  wait_for("running jobs", [&manager, waiting] {
    const Json records = manager.snapshot();
    std::size_t downloading = 0;
    for (const Json& record : records) downloading += record["step"] == "downloading";
    return downloading == SLOTS && count_in_state(records, "queued") == waiting;
  });
}

JobTable::~JobTable() {
  app_->shutdown();
  wait_for("engines to end", [this] {
    const Json records = app_->manager().snapshot();
    return count_in_state(records, "running") == 0;
  });
  // Now, while the process layer's statics still stand: the jobs' engines leave them as
  // they go.
  app_.reset();
}

}  // namespace dabori::bench
