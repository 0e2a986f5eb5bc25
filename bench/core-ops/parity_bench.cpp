// bench-core-ops-parity [Google Benchmark flags]
// Parity volumes: writing one parity volume for three data volumes, and rebuilding the second
// data volume after it was deleted (checking the other two, coding, verifying and moving the
// rebuilt file in), beside b3sum over the three volumes as the floor of the hashing alone.
// KX_PARITY_MIB sets the volume size (default 64); KX_PARITY_DIR keeps the volumes in that
// folder, made when missing and left there (bench/core-ops/parity_par2.sh uses them for par2).
// Without it the volumes go to a scratch folder removed at the end.

#include <benchmark/benchmark.h>

#include "core-format/fixed.hpp"
#include "core-format/parity.hpp"
#include "core-format/volume.hpp"
#include "core-log/oplog.hpp"
#include "core-ops/env.hpp"
#include "core-ops/parity/parity.hpp"
#include "registry/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace parity = core_ops::parity;

// The same id goes into every rebuild of the run.
constexpr const char* kOpId = "20260101T000000Z-1-0";

// Ignores progress and never asks to stop, so each build or rebuild runs to its end or to an
// error.
class NoCancel final : public core_recovery::Progress {
 public:
  void advance(core_recovery::ProgressPhase, std::uint64_t) const override {}
  [[nodiscard]] bool cancelled() const override { return false; }
};

// The variable is in MiB and the shift turns it into bytes: the default of 64 becomes 67,108,864.
// It is read again on every call, so it has to stay unchanged during the run for sizes and rates
// to agree.
std::uint64_t volume_size() {
  const char* mib = std::getenv("KX_PARITY_MIB");
  return (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 64) << 20;
}

// The volumes' folder, removed at exit unless the caller named it.
class Folder {
 public:
  Folder() {
    if (const char* named = std::getenv("KX_PARITY_DIR")) {
      root_ = named;
      // Marks the folder as the caller's, so the destructor leaves it and the volumes in place.
      keep_ = true;
      fs::create_directories(root_);
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "kx-parity-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  // Two owners of one scratch folder would each remove it, the first while the other still used
  // it.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    if (!keep_) fs::remove_all(root_, ignored);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  bool keep_ = false;
};

// Random bytes ending in a volume tail, as the writer leaves a volume.
void write_volume(const fs::path& path, std::uint64_t size, std::uint32_t index) {
  std::ofstream out(path, std::ios::binary);
  // A fixed seed per volume makes the content repeatable: a volume written again at the same size
  // has the same bytes as before.
  std::mt19937_64 random(index + 1);
  std::vector<char> block(1 << 20);
  // The tail counts towards the size, so the finished file is exactly size bytes long. The
  // subtraction is unsigned, so size must be no smaller than the tail.
  std::uint64_t left = size - core_format::fixed::kVolTailLen;
  while (left > 0) {
    // Spreads each 64-bit word over eight chars, lowest byte first. The block length of 1,048,576
    // is a multiple of 8, so the inner loop stays inside it.
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t word = random();
      for (std::size_t b = 0; b < 8; ++b) block[i + b] = static_cast<char>(word >> (8 * b));
    }
    // The last piece is cut to what is left, since the tail makes the remainder smaller than a
    // whole block.
    const auto piece = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
  core_format::fixed::VolTail tail;
  // All volumes share one archive id and differ in their index, which marks them as parts of the
  // same set.
  tail.archive_id.fill(0x5A);
  tail.volume_index = index;
  const auto bytes = tail.encode();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Holds what the three benchmarks share: the data volumes, the parity path, the environment and
// the log. Folder and environment are member initialisers, so both are ready when the constructor
// body uses them.
struct World {
  World() {
    env.log_root.reset();
    env.undo_dir.reset();
    const auto spec = core_format::Spec::create(env.registry);
    if (!spec) throw std::runtime_error("format constants");
    for (std::uint32_t i = 0; i < 3; ++i) {
      volumes.push_back(folder.root() / core_format::volume::volume_file_name("photos", i, env.registry));
      // Volumes kept from an earlier run are reused when their size fits. One that is missing, or
      // that has another size because KX_PARITY_MIB changed, is written anew.
      if (!fs::exists(volumes.back()) || fs::file_size(volumes.back()) != volume_size()) {
        write_volume(volumes.back(), volume_size(), i);
      }
    }
    parity_file = folder.root() / core_format::parity::parity_file_name("photos", 0, *spec);
    process = core_log::LogProcess::current();
    log = core_log::OpLog::open_at(*process, env.log_config, std::nullopt, "repair", env.creator,
                                   core_log::Instant{});
  }

  Folder folder;
  core_ops::Env env = core_ops::Env::create(registry::Registry::fixed(), "bench");
  std::vector<fs::path> volumes;
  fs::path parity_file;
  // Declared before the log that is opened on it, so it is destroyed after this struct has let go
  // of the log.
  std::unique_ptr<core_log::LogProcess> process;
  std::shared_ptr<core_log::OpLog> log;
};

World& world() {
  static World made;
  return made;
}

void BM_ParityBuild(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    // Removed with the clock stopped, so every iteration writes the parity file from nothing and
    // the deletion is not counted.
    fs::remove(w.parity_file);
    state.ResumeTiming();
    if (auto built = parity::build(w.volumes, {w.parity_file}, w.env, NoCancel()); !built) {
      state.SkipWithError(built.error().detail.c_str());
      return;
    }
  }
  // Counts the three data volumes that are read, 192 MiB at the default size, and leaves out the
  // parity volume. The other two benchmarks use the same base.
  state.SetBytesProcessed(state.iterations() * 3 * static_cast<std::int64_t>(volume_size()));
}
// Three iterations are set by hand, which replaces the library's own search for a count.
BENCHMARK(BM_ParityBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ParityRebuild(benchmark::State& state) {
  auto& w = world();
  // The build benchmark normally leaves this file behind. When a filter selects only the rebuild,
  // it is made here, before timing starts.
  if (!fs::exists(w.parity_file)) {
    if (auto built = parity::build(w.volumes, {w.parity_file}, w.env, NoCancel()); !built) {
      state.SkipWithError(built.error().detail.c_str());
      return;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Each successful rebuild puts this volume back, so the next iteration can delete it again and
    // b3sum later finds all three.
    fs::remove(w.volumes[1]);
    state.ResumeTiming();
    // The search starts from the first volume, which is never deleted here. It lies inside the
    // timed part together with the rebuild.
    auto set = parity::find(w.volumes[0], w.env);
    if (!set) {
      state.SkipWithError("no parity set");
      return;
    }
    auto rebuilt = parity::rebuild(*set, w.env, NoCancel(), kOpId, *w.log);
    // Exactly one volume was removed, so any other number means that the iteration did not measure
    // the intended work.
    if (!rebuilt || rebuilt->rebuilt.size() != 1) {
      state.SkipWithError(rebuilt ? "nothing rebuilt" : rebuilt.error().detail.c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * 3 * static_cast<std::int64_t>(volume_size()));
}
BENCHMARK(BM_ParityRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_B3sumVolumes(benchmark::State& state) {
  // Checked before world() is called, so a missing tool does not cause the volumes to be written
  // for nothing.
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) {
    state.SkipWithError("b3sum is not installed (tools/setup installs it)");
    return;
  }
  auto& w = world();
  std::string line = "b3sum --no-names";
  for (const auto& volume : w.volumes) line += " '" + volume.string() + "'";
  line += " >/dev/null";
  for (auto _ : state) {
    // One process hashes all three volumes, and its start-up is included in the time.
    if (std::system(line.c_str()) != 0) {
      state.SkipWithError("b3sum failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * 3 * static_cast<std::int64_t>(volume_size()));
}
BENCHMARK(BM_B3sumVolumes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
