// Starting a tied child, as every engine, probe and tool query starts: the time to start
// and collect /bin/true, and the memory of the supervisor that watches it. The held heap
// stands for the program's own resident memory, which a start may have to copy.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace dabori::bench {

namespace {

// A field of /proc/PID/status or smaps_rollup in kB, 0 when it cannot be read.
double proc_kb(long pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string name;
  double kb = 0;
  while (in >> name) {
    if (name == field + ":" && in >> kb) return kb;
  }
  return 0;
}

void BM_tied_start(benchmark::State& state) {
  const std::vector<char> held(static_cast<std::size_t>(state.range(0)) << 20, '\1');
  benchmark::DoNotOptimize(held.data());
  const Env env = process_env();
  for (auto _ : state) {
    Child child({"/bin/true"}, env, Streams::discarded, Tie::program);
    child.wait();
  }
  Child watched({"/bin/sleep", "60"}, env, Streams::discarded, Tie::program);
  state.counters["supervisor_rss_kB"] = proc_kb(watched.pid(), "status", "VmRSS");
  state.counters["supervisor_pss_kB"] = proc_kb(watched.pid(), "smaps_rollup", "Pss");
  watched.kill_tree();
  watched.wait();
}
BENCHMARK(BM_tied_start)->ArgName("held_MB")->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace dabori::bench
