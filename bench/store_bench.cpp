// The store: writing job events through its writer thread, and searching a large history.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/store/store.h"
#include "support/temp_home.h"

namespace dabori::bench {

namespace {

constexpr int EVENTS = 10000;
constexpr int EVENTS_PER_JOB = 4;  // added, running, ended with files, and a repeat
constexpr int HISTORY_ENTRIES = 100000;

StoredJob bench_job(int n, const std::string& stage, bool finished) {
  StoredJob job;
  job.id = "job" + std::to_string(n);
  job.url = "https://www.youtube.com/watch?v=" + std::to_string(1000000 + n);
  job.title = (n % 100 == 0 ? "다보리 찾을 영상 " : "평범한 영상 제목 ") + std::to_string(n);
  job.options = Json{{"mode", "video"}, {"quality", "1080"}, {"outdir", "/home/user/Downloads/다보리"}};
  job.state = finished ? "done" : stage;
  job.stage = stage;
  job.phase = finished ? "완료" : "받는 중";
  if (finished) {
    job.files = {"/home/user/Downloads/다보리/" + job.title + " [" + std::to_string(n) + "].mp4"};
    job.size = 50'000'000 + n;
    job.finished = 1.7e9 + n;
  }
  job.created = 1.7e9 + n;
  return job;
}

// Ten thousand events of 2,500 jobs, from the first keep until all are on the disk.
void BM_store_write_events(benchmark::State& state) {
  test::TempHome home;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = Store::open(home.folders.data / ("bench" + std::to_string(round++) + ".sqlite3"));
    state.ResumeTiming();
    for (int n = 0; n < EVENTS / EVENTS_PER_JOB; ++n) {
      store->keep(bench_job(n, "queued", false));
      store->keep(bench_job(n, "running", false));
      store->keep(bench_job(n, "done", true));
      store->keep(bench_job(n, "done", true));
    }
    store->flush();
  }
  state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_store_write_events)->Unit(benchmark::kMillisecond);

Store& large_history() {
  static test::TempHome* home = new test::TempHome;
  static std::shared_ptr<Store> store = [&] {
    auto opened = Store::open(home->folders.data / "history.sqlite3");
    for (int n = 0; n < HISTORY_ENTRIES; ++n) opened->keep(bench_job(n, n % 9 == 0 ? "failed" : "done", true));
    opened->flush();
    return opened;
  }();
  return *store;
}

// A search over a hundred thousand entries: the first page of a term that one in a hundred
// has, and of one that none has (every entry read).
void BM_history_search(benchmark::State& state, const char* term) {
  Store& store = large_history();
  HistoryQuery query;
  query.search = term;
  std::size_t found = 0;
  for (auto _ : state) {
    found = store.history(query).entries.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(BM_history_search, one_in_a_hundred, "찾을")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_history_search, none, "없는 말")->Unit(benchmark::kMillisecond);

// The newest page and a page deep inside, by cursor.
void BM_history_page(benchmark::State& state) {
  Store& store = large_history();
  HistoryQuery deep;
  for (int i = 0; i < 1000; ++i) deep.cursor = store.history(deep).next;  // 50,000 entries in
  for (auto _ : state) benchmark::DoNotOptimize(store.history(deep).entries.size());
}
BENCHMARK(BM_history_page)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace dabori::bench
