// Creating foreign archives through the adapter and the helper: a tar.zst and a zip of one tree
// of 200 MiB (KX_BENCH_CORPUS_MB), each beside `bsdtar -cf` writing the same format with the same
// filter and level in the same run. The tree is the mixed corpus, written once to a temporary
// folder; every archive goes to that folder's file system and is removed after each run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/corpus.hpp"
#include "foreign/adapter.hpp"
#include "sys/stream.hpp"

namespace {

namespace cf = core_ops::foreign;

// Times the creation of one archive from a temporary tree, either through the adapter or through a
// bsdtar command, and reports the rate over the tree's bytes, not the archive's. The first call to
// tree() writes the corpus, and both benchmark functions make that call before their timed loop.
// TreeSources gives the adapter the entry list and opens files by index, while FileOutput receives
// the archive bytes. The benchmarks share the one static Tree, whose destructor deletes the folder
// at normal exit, so a run must leave src/ as it found it.
struct Tree {
  std::filesystem::path root;  // holds src/ and the archives
  std::vector<std::string> files;
  std::uint64_t bytes = 0;

  Tree() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/kx-create-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    root = name;
    const auto corpus = kx_bench::mixed_files(kx_bench::corpus_bytes_from_env(200));
    if (!kx_bench::write_files(root / "src", corpus)) std::abort();
    for (const auto& file : corpus) files.push_back(file.path);
    bytes = kx_bench::total_bytes(corpus);
  }
  ~Tree() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

class FileStream final : public cf::ReadStream {
 public:
  explicit FileStream(sys::UniqueFd fd) : reader_(std::move(fd)) {}
  sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override { return reader_.read(out); }

 private:
  sys::FdReader reader_;
};

// The tree's folders first, then its files, as the creation run lists a tree.
class TreeSources final : public cf::CreateSources {
 public:
  // Keeps a reference to the tree, which must outlive this object; the static one from tree()
  // does.
  explicit TreeSources(const Tree& t) : tree_(t) {
    std::vector<std::string> dirs;
    for (const auto& file : t.files) {
      const auto slash = file.find('/');
      if (slash != std::string::npos) {
        const auto dir = file.substr(0, slash);
        // Compares with the last folder only, so each folder is listed once as long as the files
        // of one folder stand next to each other in the list.
        if (dirs.empty() || dirs.back() != dir) dirs.push_back(dir);
      }
    }
    for (const auto& dir : dirs) entries_.push_back({std::nullopt, dir, cf::ForeignNewEntry::Dir{}, 0755});
    for (const auto& file : t.files) {
      // Pads paths_ with blanks for the folder entries so that both vectors share one index. With
      // 3 folders, the first file grows paths_ to 3 and lands at index 3 in both; for later files
      // the sizes already match and the resize does nothing.
      paths_.resize(entries_.size());
      paths_.push_back(file);
      entries_.push_back({std::nullopt, file, cf::ForeignNewEntry::File{}, 0644});
    }
  }
  // The index is a position in entries() and is meant for file entries, since folders have only a
  // blank path. The returned stream owns the descriptor, and an open that fails comes back as the
  // system error.
  sys::IoResult<cf::SourceData> open(std::size_t index) const override {
    const auto path = tree_.root / "src" / paths_.at(index);
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return tl::unexpected(sys::last_error());
    const auto size = std::filesystem::file_size(path);
    return cf::SourceData{std::make_unique<FileStream>(std::move(fd)), size};
  }
  [[nodiscard]] const std::vector<cf::ForeignNewEntry>& entries() const { return entries_; }

 private:
  const Tree& tree_;
  std::vector<std::string> paths_;
  std::vector<cf::ForeignNewEntry> entries_;
};

class FileOutput final : public cf::Output {
 public:
  // The writer gets a duplicate descriptor, which shares its file offset with fd_. That is why
  // seek() can move fd_ and have the next write land there. fd_ must stay declared before writer_,
  // because members are initialised in that order and the duplicate is made from it.
  explicit FileOutput(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
        writer_(sys::UniqueFd(::dup(fd_.get()))) {}
  sys::IoResult<void> write(std::span<const std::uint8_t> bytes) override { return writer_.write_all(bytes); }
  sys::IoResult<void> seek(std::uint64_t position) override {
    if (::lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET) < 0) return tl::unexpected(sys::last_error());
    return {};
  }

 private:
  sys::UniqueFd fd_;
  sys::FdWriter writer_;
};

void ThroughAdapter(benchmark::State& state, const std::string& format, std::optional<std::string> method,
                    std::int64_t level) {
  const Tree& t = tree();
  const foreign::ForeignAdapter adapter(
      foreign::ForeignClient(std::filesystem::path(KX_BIN_DIR) / "kestrix-foreign",
                             foreign::ClientSettings::from_registry(registry::Registry::fixed()),
                             core_fs::FsSettings::from_defaults(registry::Registry::fixed().defaults())),
      registry::Registry::fixed());
  const TreeSources sources(t);
  cf::ForeignCreate settings;
  // The format name must be one that the registry's defaults hold write settings for.
  settings.settings = *registry::Registry::fixed().defaults().formats.write_format(format);
  settings.method = std::move(method);
  settings.level = level;
  settings.total = t.bytes;
  const auto target = t.root / ("adapter." + format);
  for (auto _ : state) {
    // Opening with O_TRUNC empties the previous iteration's archive, so each pass writes from an
    // empty file.
    FileOutput out(target);
    auto created = adapter.create(settings, sources.entries(), sources, out);
    if (!created) {
      state.SkipWithError(created.error().display().c_str());
      // SkipWithError does not leave a range-for loop by itself, hence the break.
      break;
    }
    // Overwritten on each pass, so the last archive's size is the one shown.
    state.counters["archive_MiB"] = static_cast<double>(created->bytes) / (1 << 20);
  }
  std::filesystem::remove(target);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.bytes));
}

void Bsdtar(benchmark::State& state, const std::string& name, const std::string& options) {
  const Tree& t = tree();
  const auto target = t.root / ("bsdtar." + name);
  // For tar.zst this gives "bsdtar -cf ROOT/bsdtar.tar.zst --format paxr --zstd ... -C ROOT/src
  // .", so member names are relative to src/. Nothing is quoted, which works because the root
  // comes from the fixed template above and has no spaces.
  const std::string command = "bsdtar -cf " + target.string() + " " + options + " -C " + (t.root / "src").string() + " .";
  // Checked before the loop so that a missing tool shows as a skipped benchmark with its own
  // message, not as a failed command.
  if (std::system("command -v bsdtar >/dev/null 2>&1") != 0) {
    state.SkipWithError("bsdtar is not installed (tools/setup installs it)");
    return;
  }
  for (auto _ : state) {
    // The measured time includes starting a shell and the bsdtar process.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
    state.counters["archive_MiB"] = static_cast<double>(std::filesystem::file_size(target)) / (1 << 20);
  }
  std::filesystem::remove(target);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.bytes));
}

// Same writers, filters and levels on both sides: restricted pax with zstd level 3, and zip with
// deflate level 6.
BENCHMARK_CAPTURE(ThroughAdapter, tar_zst_level3, std::string("tar.zst"), std::nullopt, 3)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Wall-clock time is what counts here: the work happens in a child process, whose CPU time is not
// part of this process's own.
BENCHMARK_CAPTURE(Bsdtar, tar_zst_level3, std::string("tar.zst"),
                  std::string("--format paxr --zstd --options zstd:compression-level=3"))
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughAdapter, zip_deflate_level6, std::string("zip"), std::string("deflate"), 6)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Bsdtar, zip_deflate_level6, std::string("zip"),
                  std::string("--format zip --options zip:compression=deflate,zip:compression-level=6"))
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
