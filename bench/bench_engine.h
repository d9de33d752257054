// The requests of bench/jobs.txt and the engine that runs them: the tests' compiled stand-in,
// scripted link by link so that the job table is the one a day of use leaves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dabori::bench {

// One download request of jobs.txt: a mode and its links, one job each.
struct Request {
  std::string mode;
  std::vector<std::string> urls;
};

std::vector<Request> read_requests(const std::filesystem::path& jobs_file);

// Writes the engine for the links of the requests at target, executable. What a run does
// follows from its link, https://www.youtube.com/watch?v=benchNN&kind=video|subs|list|fail|hang:
// a video, its subtitle (with the video unless --skip-download), a 24-part playlist, a
// removed video, or a download that never ends.
void write_bench_engine(const std::filesystem::path& target, const std::vector<Request>& requests);

}  // namespace dabori::bench
