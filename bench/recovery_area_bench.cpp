// Building, scanning and repairing a recovery area of one volume at 3 %, and building and
// restoring parity volumes, at 1 and 8 worker threads. The volume is the file named by
// KX_BENCH_DATA, else KX_BENCH_MIB (default 64) MiB of random bytes; throughput counts the
// protected bytes. The area lives in an in-memory file read and written by position, as a
// volume file would be. bench/recovery_par2.sh runs par2 create/repair on the same data.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core-crypto/suite_fixture.hpp"
#include "core-recovery/area.hpp"
#include "core-recovery/build.hpp"
#include "core-recovery/sources.hpp"
#include "core-recovery/volumes.hpp"

namespace {

using namespace core_recovery;
using Bytes = std::vector<std::uint8_t>;

// Measures building, checking and repairing a recovery area appended to a volume, and building and
// restoring separate parity volumes. volume() supplies the same protected bytes throughout,
// config() the settings, and MemFd the files. The area benchmarks first reset a file to the volume
// and then call build_into(), whose Section tells the later steps where the area lies and how its
// blocks are laid out. Setup failures throw, while failures inside a timed loop mark the benchmark
// as skipped with an error.
constexpr std::uint8_t kPct = 3;

const Bytes& volume() {
  // Made on the first call and kept, so later benchmarks reuse the same bytes.
  static const Bytes bytes = [] {
    if (const char* path = std::getenv("KX_BENCH_DATA")) {
      std::ifstream in(path, std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    const char* mib = std::getenv("KX_BENCH_MIB");
    // The shift turns MiB into bytes: the default 64 becomes 67,108,864.
    Bytes out(static_cast<std::size_t>(mib != nullptr ? std::strtoull(mib, nullptr, 10) : 64) << 20);
    // The fixed seed makes the random volume identical from run to run.
    std::mt19937_64 rng(42);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  }();
  return bytes;
}

RecConfig config(std::uint64_t threads) {
  auto c = rec_config(registry::Registry::fixed(), core_crypto::suite::Suite::create(kx_test::shipped_suite_table()));
  if (!c) throw std::runtime_error(c.error().display());
  c->threads = threads;
  c->mem_budget = 1ull << 30;  // a fixed budget, so runs on different machines compare
  return *c;
}

// An anonymous in-memory file: positional reads and writes without a lock.
class MemFd {
 public:
  MemFd() : fd_(::memfd_create("kx-bench", 0)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create");
  }
  ~MemFd() { ::close(fd_); }
  // Copying would close one descriptor twice. A std::vector<MemFd> therefore has to be created at
  // its final size, as BM_ParityVolumes does, because growing it would need to copy or move
  // elements.
  MemFd(const MemFd&) = delete;
  MemFd& operator=(const MemFd&) = delete;
  void reset(const Bytes& content) {
    // Truncating first drops any area appended behind the old content; writing at 0 alone would
    // leave it there.
    if (::ftruncate(fd_, 0) != 0 || !file().write_at(0, content)) throw std::runtime_error("write");
  }
  // The result works on this object's descriptor, so it must not be used after the MemFd is
  // destroyed.
  [[nodiscard]] FileAt file() const { return FileAt(fd_); }

 private:
  int fd_;
};

class Quiet final : public Progress {
 public:
  void advance(ProgressPhase, std::uint64_t) const override {}
  [[nodiscard]] bool cancelled() const override { return false; }
};

// The file must hold exactly volume() at this point, since the volume's size is passed as the
// length. The result can be an error or a success without an area; both throw, so callers get a
// real Section.
Section build_into(const RecConfig& c, const FileAt& file) {
  auto section = append_section(c, file, volume().size(), kPct, nullptr, volume().size(), Quiet{});
  if (!section || !*section) throw std::runtime_error(section ? "no area" : section.error().display());
  return **section;
}

// Called after the loop, when iterations() holds the final count.
void label(benchmark::State& state, const Section& s) {
  const Geometry& g = s.info.geometry;
  state.SetLabel("K=" + std::to_string(g.stripe_data) + " M=" + std::to_string(g.stripe_parity) +
                 " block=" + std::to_string(g.block_size) + " S=" + std::to_string(s.info.stripes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(volume().size()));
}

void BM_BuildArea(benchmark::State& state) {
  const RecConfig c = config(static_cast<std::uint64_t>(state.range(0)));
  MemFd fd;
  Section section;
  for (auto _ : state) {
    state.PauseTiming();
    // The last pass left its area at the end of the file, so the bare volume is put back with the
    // clock stopped.
    fd.reset(volume());
    state.ResumeTiming();
    section = build_into(c, fd.file());
  }
  label(state, section);
}

void BM_ScanArea(benchmark::State& state) {
  const RecConfig c = config(static_cast<std::uint64_t>(state.range(0)));
  MemFd fd;
  fd.reset(volume());
  const FileAt file = fd.file();
  const Section section = build_into(c, file);
  for (auto _ : state) {
    // Both flags are false here and true in BM_RepairArea. The volume is undamaged, so one build
    // before the loop serves every pass.
    auto check = check_and_repair(c, file, AreaKnown{section.offset, section.len}, volume().size(), nullptr, false,
                                  false, Quiet{});
    if (!check) state.SkipWithError(check.error().display().c_str());
  }
  label(state, section);
}

// M damaged data blocks in every stripe, spread over the volume: the most a repair restores.
void BM_RepairArea(benchmark::State& state) {
  const RecConfig c = config(static_cast<std::uint64_t>(state.range(0)));
  MemFd fd;
  fd.reset(volume());
  const FileAt file = fd.file();
  const Section section = build_into(c, file);
  const Geometry& g = section.info.geometry;
  const std::uint64_t damaged = std::uint64_t{g.stripe_parity} * section.info.stripes;
  const Bytes zeros(g.block_size, 0);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint64_t i = 0; i < damaged; ++i) {
      // Spaces the damage evenly from the first data block to the last. With 1000 data blocks and
      // 30 to damage, i = 1 gives 999 / 29 = 34, i = 2 gives 68 and i = 29 gives 999. The max
      // avoids dividing by zero when just one block is damaged.
      const std::uint64_t block = i * (g.data_blocks - 1) / std::max<std::uint64_t>(damaged - 1, 1);
      // The last block may be partly filled: with 100,000 covered bytes and 65,536-byte blocks,
      // block 1 has only 34,464 bytes to zero, and more would run into what follows the covered
      // data.
      const std::uint64_t len = std::min<std::uint64_t>(g.block_size, g.covered_len - block * g.block_size);
      (void)file.write_at(block * g.block_size, std::span(zeros).first(len));
    }
    state.ResumeTiming();
    auto check = check_and_repair(c, file, AreaKnown{section.offset, section.len}, volume().size(), nullptr, true,
                                  true, Quiet{});
    // Every block must come back, because the next pass damages this same file again without a
    // reset.
    if (!check || !check->repair || check->repair->unrecoverable != 0) state.SkipWithError("repair failed");
  }
  label(state, section);
}

// The volume cut into 8 volumes with 2 parity volumes; restoring rebuilds two lost volumes.
void BM_ParityVolumes(benchmark::State& state) {
  // Both modes run with one worker thread; the benchmark's argument picks building or restoring.
  const RecConfig c = config(1);
  const bool restore = state.range(0) != 0;
  constexpr std::size_t k = 8, n = 2;
  // Integer division drops up to 7 trailing bytes, so the throughput below counts len * k and not
  // the volume's size.
  const std::uint64_t len = volume().size() / k;
  std::vector<MemFd> slices(k), parity(n), rebuilt(n);
  std::vector<volumes::VolumeSource> sources;
  std::vector<const ReadAt*> present;
  std::vector<FileAt> files, parity_files, rebuilt_files;
  for (std::size_t i = 0; i < k; ++i) {
    slices[i].reset(Bytes(volume().begin() + static_cast<std::ptrdiff_t>(i * len),
                           volume().begin() + static_cast<std::ptrdiff_t>((i + 1) * len)));
    files.push_back(slices[i].file());
  }
  for (std::size_t j = 0; j < n; ++j) {
    parity_files.push_back(parity[j].file());
    rebuilt_files.push_back(rebuilt[j].file());
  }
  // Pointers into files are taken only once it is full, since a push_back could reallocate and
  // leave them dangling. The same holds for parity_files and rebuilt_files.
  for (std::size_t i = 0; i < k; ++i) sources.push_back({&files[i], len});
  const std::vector<const WriteAt*> parity_writers = {&parity_files[0], &parity_files[1]};
  // Restoring needs finished parity, so it is built once before the timed loop in either mode.
  if (!volumes::build_parity(c, sources, parity_writers, Quiet{})) state.SkipWithError("parity failed");
  // A null entry marks a lost volume. Indices 1 and 5 must match the targets handed to restore(),
  // and two losses are as many as two parity volumes can make good.
  for (std::size_t i = 0; i < k; ++i) present.push_back(i == 1 || i == 5 ? nullptr : &files[i]);
  const std::vector<std::uint64_t> lengths(k, len);
  for (auto _ : state) {
    // Rebuilt data goes to separate files, so the inputs stay the same for each pass.
    const bool ok = restore ? static_cast<bool>(volumes::restore(c, present, lengths, {&parity_files[0], &parity_files[1]},
                                                                 {{1, &rebuilt_files[0]}, {5, &rebuilt_files[1]}}, Quiet{}))
                            : static_cast<bool>(volumes::build_parity(c, sources, parity_writers, Quiet{}));
    if (!ok) state.SkipWithError("parity volumes failed");
  }
  state.SetLabel(restore ? "restore 2 of 8 volumes" : "build 2 parity volumes over 8");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(len * k));
}

// Real time is used because CPU time would by default cover only the main thread and miss the
// workers.
BENCHMARK(BM_BuildArea)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanArea)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepairArea)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParityVolumes)->ArgName("restore")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
