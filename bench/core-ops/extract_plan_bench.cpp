// bench-core-ops-extract-plan [Google Benchmark flags]
// Extraction planning of an archive of 100,000 entries (1,000 folders of 99 small files) with a
// selection of half the folders and the name risks of every wanted file: an own archive written
// by the archive writer, and the same tree as a foreign listing (the index built from it
// included). Beside it `bsdtar -tf` lists a tar of the same tree. All in entries per second.

#include <benchmark/benchmark.h>

#include "bench/memory_volume.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "core-log/time.hpp"
#include "core-ops/extract/plan.hpp"
#include "registry/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using kx_bench::MemoryFactory;

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;
using core_format::IoError;
using core_format::IoResult;

// The three sizes belong together: 1,000 folders times (99 files + 1 for the folder itself) gives
// kEntries = 100,000. The rate counters use that product, so it must keep matching what the Corpus
// constructor writes.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;
constexpr double kEntries = kFolders * (kFilesPerFolder + 1);

// Plain decimal without padding, so folder 7 is "d7". The selection in plan_bench builds its
// patterns with the same function and therefore matches the stored names.
std::string folder_name(int d) { return "d" + std::to_string(d); }
// Every tenth file has a name that the risk checks flag.
std::string file_name(int f) { return f % 10 == 0 ? "f" + std::to_string(f) + ".pdf.exe" : "f" + std::to_string(f) + ".txt"; }

// Serves a string as a stream in as many pieces as the caller's buffer demands. With three bytes
// of text and a buffer of two, the reads return 2, 1 and then 0, and 0 marks the end.
class TextSource final : public core_format::ByteSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // pos_ never passes the end of the text, so the unsigned subtraction cannot wrap; at the end
    // it gives 0 and nothing is copied.
    const std::size_t n = std::min(out.size(), text_.size() - pos_);
    std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// One tar header block of a ustar entry (name below 100 bytes), checksum filled in.
std::string tar_header(const std::string& name, std::size_t size, bool is_dir) {
  // Starting from 512 NUL bytes means that a field written short is already terminated and padded.
  std::string block(512, '\0');
  // Replaces exactly as many bytes as it writes, which keeps the block at 512 bytes and the later
  // offsets valid.
  auto put = [&block](std::size_t at, const std::string& text) { block.replace(at, text.size(), text); };
  auto octal = [](std::uint64_t value, int width) {
    char out[32];
    // Writes width - 1 zero-padded octal digits and leaves the last byte of the field to the NUL
    // already in the block. For example, a size of 6 in a field of 12 becomes "00000000006".
    std::snprintf(out, sizeof out, "%0*llo", width - 1, static_cast<unsigned long long>(value));
    return std::string(out);
  };
  put(0, name);
  put(100, octal(is_dir ? 0755 : 0644, 8));
  put(108, octal(0, 8));
  put(116, octal(0, 8));
  put(124, octal(size, 12));
  put(136, octal(1'700'000'000, 12));
  // The tar checksum is defined over the header with its own field read as eight spaces, so the
  // spaces must be in place before the sum is taken.
  put(148, "        ");
  block[156] = is_dir ? '5' : '0';
  // The explicit length of 6 keeps the NUL after "ustar"; a plain C string would stop before it
  // and shift the version digits "00" by one byte.
  put(257, std::string("ustar\0", 6) + "00");
  unsigned sum = 0;
  // Bytes are added as unsigned values. The largest possible sum, 512 * 255 = 130,560, is 377000
  // in octal and fits the six digits written below.
  for (const char c : block) sum += static_cast<unsigned char>(c);
  put(148, octal(sum, 7));
  block[155] = ' ';
  return block;
}

// The archives live for the whole run and are removed at exit.
class Corpus {
 public:
  // Builds three files in one pass over the tree, so that the archive, the tar and the listing
  // hold the same names and sizes in the same order. A failed setup step that is checked here
  // aborts the process, since no figure would mean anything without the corpus.
  Corpus() {
    std::string pattern = (fs::temp_directory_path() / "kx-extract-plan-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, which is why the pattern is a
    // mutable string and root_ is set only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    const auto registry = registry::Registry::fixed();
    auto bytes = std::make_shared<ByteVec>();
    auto writer = core_format::ArchiveWriter::create(
        core_format::volume::VolumeSink(std::make_unique<MemoryFactory>(bytes), std::nullopt), {}, registry);
    if (!writer) std::abort();
    std::ofstream tar(root_ / "tree.tar", std::ios::binary);
    for (int d = 0; d < kFolders; ++d) {
      core_format::EntryMeta folder;
      folder.name = folder_name(d);
      // The returned id is the parent under which the files of this folder are added below, so the
      // folder has to be added first.
      const auto id = writer->add_dir(0, folder);
      if (!id) std::abort();
      // The trailing slash appears only in the tar name; the listing entry on the next line
      // carries the folder name without it.
      tar << tar_header(folder.name + "/", 0, true);
      listing_.push_back({std::nullopt, folder.name, 0, std::nullopt, true, false});
      for (int f = 0; f < kFilesPerFolder; ++f) {
        core_format::EntryMeta meta;
        meta.name = file_name(f);
        // Sizes run from 0 to 6 bytes: file 13 gets 6 bytes, and files 0, 7, 14 and so on are
        // empty.
        const std::string content(static_cast<std::size_t>(f % 7), 'x');
        TextSource source(content);
        if (!writer->add_file(*id, meta, source)) std::abort();
        const std::string path = folder.name + "/" + meta.name;
        std::string padded = content;
        // Tar data fills whole blocks of 512 bytes. One block is enough for at most 6 bytes, and
        // an empty file has no data block at all.
        padded.resize(content.empty() ? 0 : 512, '\0');
        tar << tar_header(path, content.size(), false) << padded;
        listing_.push_back({std::nullopt, path, content.size(), std::nullopt, false, false});
      }
    }
    // Two zero blocks mark the end of a tar archive.
    tar << std::string(1024, '\0');
    if (!std::move(*writer).finish()) std::abort();
    // The stream is a temporary, so the file is closed by the end of this statement. It must come
    // after finish(), which completes the bytes in memory.
    std::ofstream(root_ / "tree.kstx", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Any file the sniffer takes for a zip archive stands for the foreign one.
    std::ofstream(root_ / "tree.zip", std::ios::binary) << std::string("PK\x03\x04", 4) << std::string(60, '\0');
  }
  // A copy would delete the shared folder as soon as it was destroyed, while the original still
  // needed it.
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;
  ~Corpus() {
    // The overload with an error code reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] const std::vector<core_ops::foreign::ForeignItem>& listing() const { return listing_; }

 private:
  fs::path root_;
  std::vector<core_ops::foreign::ForeignItem> listing_;
};

const Corpus& corpus() {
  // Built on the first call and reused by the later ones. The benchmarks make that call before
  // their timing loop, so the building is not measured.
  static const Corpus instance;
  return instance;
}

// Hands out the corpus listing, as a foreign helper would after reading the archive.
class ListingReader final : public core_ops::foreign::ForeignReader {
 public:
  using Password = core_crypto::Password;
  template <class T>
  using Result = core_ops::foreign::Result<T>;

  Result<std::vector<core_ops::foreign::ForeignItem>> list(const fs::path&, std::string_view,
                                                           const Password*) const override {
    // Returns a copy of all 100,000 items, and a call made during planning is timed along with the
    // rest.
    return corpus().listing();
  }
  Result<std::uint64_t> read(const fs::path& archive, std::string_view format, const Password* password,
                             std::size_t index, core_ops::foreign::ByteSink& out) const override {
    return none_.read(archive, format, password, index, out);
  }
  Result<void> extract(const fs::path& archive, std::string_view format, const Password* password,
                       std::span<const std::size_t> wanted, std::uint64_t free_space,
                       const core_ops::foreign::Consumer& consumer) const override {
    return none_.extract(archive, format, password, wanted, free_space, consumer);
  }
  [[nodiscard]] bool can_create() const override { return false; }
  Result<core_ops::foreign::CreateOutcome> create(const core_ops::foreign::ForeignCreate& settings,
                                                  std::span<const core_ops::foreign::ForeignNewEntry> entries,
                                                  const core_ops::foreign::CreateSources& sources,
                                                  core_ops::foreign::Output& output) const override {
    return none_.create(settings, entries, sources, output);
  }

 private:
  // Takes over the calls that this reader does not answer itself, so only list() and can_create()
  // have behaviour of their own.
  core_ops::foreign::NoForeign none_;
};

// Both planning benchmarks run this body and differ only in the archive name, which leads either
// to the own format or to the foreign listing. Environment and spec are set up once, outside the
// timing loop; only the context and the plan are made anew.
void plan_bench(benchmark::State& state, const char* archive) {
  const auto& root = corpus().root();
  auto env = core_ops::Env::create(registry::Registry::fixed(), "bench",
                                   std::make_shared<core_log::LogProcess>(std::make_shared<core_log::SystemClock>(),
                                                                          1, [](std::string_view) {
                                                                            return std::optional<std::string>();
                                                                          }));
  env.undo_dir = root / "undo";
  env = core_ops::Env::with_foreign(std::move(env), std::make_shared<ListingReader>());
  core_ops::OpSpec spec;
  spec.op = core_ops::Op::Extract;
  spec.what.sources = {root / archive};
  // Steps by two, so 500 patterns from "d0/" to "d998/" are pushed.
  for (int d = 0; d < kFolders; d += 2) spec.what.select.push_back(folder_name(d) + "/");
  spec.deliver.smart = true;
  spec.deliver.target = root / "out";
  std::size_t issues = 0;
  for (auto _ : state) {
    // A fresh context per iteration keeps issues from piling up, so the counter at the end shows
    // those of a single plan.
    core_ops::PlanCtx ctx(core_log::Catalog(env.registry.messages()));
    auto plan = core_ops::extract::plan(spec, env, ctx);
    if (!plan) {
      state.SkipWithError("planning failed");
      return;
    }
    issues = ctx.issues().size();
    // Using a value from the plan stops the optimiser from dropping work whose result is otherwise
    // unread.
    benchmark::DoNotOptimize(plan->wanted_ids.size());
  }
  state.counters["issues"] = static_cast<double>(issues);
  // The value is the work of one iteration; the library multiplies it by the iterations and
  // divides by the time. It counts all entries of the archive, not only those of the selected
  // half.
  state.counters["entries/s"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlanOwn(benchmark::State& state) { plan_bench(state, "tree.kstx"); }
BENCHMARK(BM_PlanOwn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlanForeignListing(benchmark::State& state) { plan_bench(state, "tree.zip"); }
BENCHMARK(BM_PlanForeignListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BsdtarList(benchmark::State& state) {
  // Asking for the corpus here writes the tar before the loop starts. Output is thrown away so
  // that no terminal slows the listing.
  const std::string line = "bsdtar -tf '" + (corpus().root() / "tree.tar").string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    // Each iteration starts a shell and a new bsdtar process, and their start-up is part of the
    // figure. A missing program also gives a nonzero status.
    if (std::system(line.c_str()) != 0) {
      state.SkipWithError("bsdtar failed or is missing (package libarchive-tools)");
      return;
    }
  }
  state.counters["entries/s"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BsdtarList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
