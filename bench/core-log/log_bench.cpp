#include "core-log/history.hpp"
#include "core-log/oplog.hpp"
#include "core-log/summary.hpp"
#include "registry/lang.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using core_log::LogConfig;
using core_log::LogProcess;
using core_log::LogStep;
using core_log::OpLog;

// A scratch folder removed with everything in it at the end of a benchmark.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "kx-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

LogConfig english_config() {
  const auto base = registry::catalog("uk", "Kestrix");
  const auto english = registry::localize(base->value(), "en");
  return {*english, {90, false, "logs", "jsonl"}, {{"create", "extract", "repair", "undo"}, 200},
          nullptr};
}

// Eight threads (or one, for comparison) share one log, as the test workers of a run do: each
// writes entry records and counts its entries.
void ThreadsLoggingConcurrently(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  constexpr int kRecordsPerThread = 1000;
  Scratch scratch;
  const LogConfig config = english_config();
  const auto process = LogProcess::current();
  for (auto _ : state) {
    auto log = OpLog::open_at(*process, config, scratch.path(), "test", "bench",
                              process->clock()->now());
    {
      std::vector<std::jthread> workers;
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&log, t] {
          const std::string entry = "folder/file-" + std::to_string(t) + ".bin";
          for (int i = 0; i < kRecordsPerThread; ++i) {
            log->step(LogStep::Run, entry, "ops.entry_tested", {{"size", i}});
            log->entry_done(4096);
          }
        });
      }
    }
    benchmark::DoNotOptimize(log->finish());
  }
  state.SetItemsProcessed(state.iterations() * threads * kRecordsPerThread);
}
// `count` finished logs spread over day folders of `per_day` each, as a year of use leaves them:
// every log holds a few records before its summary line.
void write_logs(const fs::path& root, int count, int per_day) {
  const std::string record =
      R"({"ts":"2024-03-05T07:08:01.457Z","op_id":"x","seq":1,"lvl":"info","msg_id":"log.started","msg":"Started: create","actor":"Kestrix 0.3.3"})";
  for (int i = 0; i < count; ++i) {
    const std::int64_t day = 19'000 + i / per_day;
    const fs::path folder = root / core_log::time::day_name(core_log::Instant(std::chrono::hours(24 * day)));
    if (i % per_day == 0) fs::create_directories(folder);
    core_log::OpSummary summary;
    summary.op_id = "op-" + std::to_string(i);
    summary.op = i % 3 == 0 ? "extract" : "create";
    summary.processed = 12;
    summary.bytes = 1 << 20;
    summary.archive = "/home/user/archives/backup-" + std::to_string(i) + ".kstx";
    summary.ended = std::int64_t{i} * 1'000'000'000;
    std::ofstream out(folder / (summary.op_id + ".jsonl"), std::ios::binary);
    for (int r = 0; r < 20; ++r) out << record << '\n';
    out << *core_log::summary_line("2024-03-05T07:08:09.123Z", 21, "Done", summary) << '\n';
  }
}

// History over 10,000 logs: with the default limit of 200 rows, and with a limit that makes it
// read every log.
void HistoryOverTenThousandLogs(benchmark::State& state) {
  Scratch scratch;
  write_logs(scratch.path(), 10'000, 100);
  core_log::LogSettings log{90, false, "logs", "jsonl"};
  core_log::HistorySettings history{{"create", "extract", "repair", "undo"},
                                    static_cast<std::uint64_t>(state.range(0))};
  for (auto _ : state) {
    auto rows = core_log::history::read(scratch.path(), log, history);
    benchmark::DoNotOptimize(rows);
  }
}

}  // namespace

BENCHMARK(ThreadsLoggingConcurrently)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryOverTenThousandLogs)->Arg(200)->Arg(10'000)->Unit(benchmark::kMillisecond);
