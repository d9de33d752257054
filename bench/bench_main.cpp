// Benchmarks of the engine-output parser, the subtitle text and the job list, on seeded
// fixtures. Before they run, the results for the big fixtures are checked against stored
// hashes, so a faster parser is also the same parser.
//
// `dabori_bench --write-fixtures DIR` writes the fixtures and their results for the Python
// yardstick (bench/yardstick.py) instead; `dabori_bench --write-engine PATH` writes the bench
// engine for bench/server_figures.py.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string_view>

#include "app/engine/engine.h"
#include "app/subtitle/subtitle.h"
#include "app/web/endpoints.h"
#include "bench_engine.h"
#include "fixtures.h"
#include "job_table.h"

namespace dabori::bench {

namespace {

// Results of the fixtures as the parser and the converter gave them when these
// benchmarks were written.
constexpr std::string_view FEED_RESULT_SHA256 = "7daf98bd49234c9d686b378f64eed3e575615055649213e9d0d7016c2be4ce38";
constexpr std::string_view SRT_RESULT_SHA256 = "23a50fede802bffe72f1cf892b25a0901cb6affc1a7c7bf54c2ae55e9738ac60";

constexpr const char* PLAYLIST_URL = "https://www.youtube.com/playlist?list=PLbench";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) (hex += HEX[digest[i] >> 4]) += HEX[digest[i] & 15];
  return hex;
}

const std::vector<std::string>& log_lines() {
  static const std::vector<std::string> lines = engine_log(LOG_SEED, LOG_ITEMS);
  return lines;
}

std::shared_ptr<const Json> feed_options() {
  static const auto options = std::make_shared<const Json>(
      Json{{"mode", "video_subs"}, {"quality", "1080"}, {"outdir", "/home/user/Downloads/다보리"}});
  return options;
}

const std::vector<std::string>& error_lines() {
  static const std::vector<std::string> lines = error_log(LOG_SEED, ERROR_LINES);
  return lines;
}

void feed_all(Job& job, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) job.feed(line);
}

// Every field that feed writes.
std::string feed_result(const std::vector<std::string>& lines) {
  Job job(PLAYLIST_URL, feed_options());
  feed_all(job, lines);
  const JobFields f = job.read();
  return Json{{"phase", f.phase},           {"title", f.title},   {"percent", f.percent},
              {"speed", f.speed},           {"eta", f.eta ? Json(*f.eta) : Json()},
              {"downloaded", f.downloaded}, {"total", f.total},   {"item", f.item},
              {"items", f.items},           {"files", f.files},   {"error", f.error},
              {"skipped", f.skipped},       {"log", f.log}}
      .dump(1);
}

// The SRT fixture in a temporary folder of its own for as long as the program runs.
class SrtFile {
 public:
  SrtFile() {
    std::string pattern = (fs::temp_directory_path() / "dabori-bench-srt-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    path_ = folder_ / "captions.ko.srt";
    text_ = rolling_srt(SRT_SEED, SRT_SECONDS);
    std::ofstream(path_, std::ios::binary) << text_;
  }
  ~SrtFile() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  const fs::path& path() const { return path_; }
  std::size_t size() const { return text_.size(); }

 private:
  fs::path folder_;
  fs::path path_;
  std::string text_;
};

const SrtFile& srt_file() {
  static const SrtFile file;
  return file;
}

std::unique_ptr<JobTable> job_table;

void fill_job_table() {
  if (!job_table) job_table = std::make_unique<JobTable>(BENCH_DIR);
}

bool matches(const char* what, std::string_view stored, const std::string& result) {
  const std::string hash = sha256_hex(result);
  if (hash == stored) return true;
  std::cerr << what << ": the result's SHA-256 is " << hash << ", the stored one " << stored << "\n";
  return false;
}

bool results_match() {
  const bool feed_same = matches("feed", FEED_RESULT_SHA256, feed_result(log_lines()));
  const bool srt_same = matches("srt_to_text", SRT_RESULT_SHA256, srt_to_text(srt_file().path()));
  return feed_same && srt_same;
}

int write_fixtures(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream log(folder / "engine.log", std::ios::binary);
  for (const std::string& line : log_lines()) log << line << '\n';
  std::ofstream(folder / "feed-result.json", std::ios::binary) << feed_result(log_lines());
  std::ofstream errors(folder / "errors.log", std::ios::binary);
  for (const std::string& line : error_lines()) errors << line << '\n';
  std::ofstream(folder / "errors-result.json", std::ios::binary) << feed_result(error_lines());
  fs::copy_file(srt_file().path(), folder / "captions.srt", fs::copy_options::overwrite_existing);
  std::ofstream(folder / "captions.txt", std::ios::binary) << srt_to_text(srt_file().path());
  return 0;
}

void feed_lines(benchmark::State& state, const std::vector<std::string>& lines) {
  for (auto _ : state) {
    Job job(PLAYLIST_URL, feed_options());
    feed_all(job, lines);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.counters["lines"] = static_cast<double>(lines.size());
}

void BM_feed(benchmark::State& state) { feed_lines(state, log_lines()); }
BENCHMARK(BM_feed)->Unit(benchmark::kMillisecond);

// A failing run's long explanation: every line is an error line past the kept length.
void BM_feed_errors(benchmark::State& state) { feed_lines(state, error_lines()); }
BENCHMARK(BM_feed_errors)->Unit(benchmark::kMillisecond);

void BM_srt_to_text(benchmark::State& state) {
  const SrtFile& file = srt_file();
  for (auto _ : state) {
    std::string text = srt_to_text(file.path());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_srt_to_text)->Unit(benchmark::kMillisecond);

void BM_jobs_snapshot(benchmark::State& state) {
  fill_job_table();
  for (auto _ : state) {
    Json records = job_table->app().manager().snapshot();
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_jobs_snapshot)->Unit(benchmark::kMicrosecond);

// What one GET "/api/jobs" costs before the HTTP layer: the reply, serialized.
void BM_jobs_reply(benchmark::State& state) {
  fill_job_table();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = endpoints::jobs(job_table->app()).text;
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_jobs_reply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_jobs_reply)->Unit(benchmark::kMicrosecond)->Threads(8)->UseRealTime();

// The same while a download moves on between two polls: the list is built again.
void BM_jobs_reply_after_progress(benchmark::State& state) {
  fill_job_table();
  std::shared_ptr<Job> running;
  for (const auto& job : job_table->app().manager().list())
    if (!job->finished()) running = job;
  double percent = 0;
  for (auto _ : state) {
    running->update([&percent](JobFields& f) { f.percent = percent = percent < 99 ? percent + 0.1 : 0; });
    std::string body = endpoints::jobs(job_table->app()).text;
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_jobs_reply_after_progress)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace dabori::bench

int main(int argc, char** argv) {
  using namespace dabori::bench;
  if (argc == 3 && std::string_view(argv[1]) == "--write-fixtures") return write_fixtures(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--write-engine") {
    write_bench_engine(argv[2], read_requests(std::filesystem::path(BENCH_DIR) / "jobs.txt"));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (!results_match()) return 1;
  std::cerr << "feed and srt_to_text: results match the stored hashes\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  job_table.reset();
  return 0;
}
