/*
 * Builds the recovery area for a closing volume and appends it to the volume's output. Creation
 * validates the settings through a `RecordWriter`, which then answers the size questions. `write`
 * plans the section from the same configuration, percentage and keyed flag, so both sides work
 * from equal inputs, then builds the area in memory or in a scratch file, copies it out and
 * flushes. Small adapters translate reads and errors between the container's I/O types and those
 * of the recovery code.
 */
#include "core-ops/recovery/rs_recovery.hpp"

#include "core-crypto/suite_registry.hpp"
#include "core-recovery/build.hpp"
#include "core-recovery/geometry.hpp"
#include "core-recovery/sources.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace core_ops::recovery {

namespace {

using core_format::IoError;

// Read and write for the owner only.
constexpr mode_t kScratchMode = 0600;

// The container's positional source as the recovery code reads it.
class CoveredBytes final : public core_recovery::ReadAt {
 public:
  // Keeps a reference, so the wrapped source must outlive this object; in `write` it lasts for the
  // whole build.
  explicit CoveredBytes(const core_format::ReadAt& source) : source_(source) {}
  core_recovery::IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    auto read = source_.read_at(offset, buffer);
    if (read) return {};
    const auto& error = read.error();
    // A system error keeps its errno and an early end of file keeps its own kind, so the recovery
    // code can tell them apart. Anything else is passed on as text.
    if (error.kind() == IoError::Kind::Os) return sys::fail(core_recovery::IoError::from_errno(error.code().value()));
    if (error.kind() == IoError::Kind::UnexpectedEof) {
      return sys::fail(core_recovery::IoError::unexpected_eof(error.display()));
    }
    return sys::fail(core_recovery::IoError::other(error.display()));
  }

 private:
  const core_format::ReadAt& source_;
};

// The scratch file: created new, removed when it goes, whatever happened.
class ScratchFile {
 public:
  static sys::IoResult<ScratchFile> create(std::filesystem::path path) {
    sys::UniqueFd fd(sys::retry_on_eintr([&] {
      // `O_EXCL` makes the open fail if the name already exists, so the destructor removes only a
      // file this object created. A failed open returns before there is a `ScratchFile`, and
      // nothing is unlinked.
      return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kScratchMode);
    }));
    if (!fd) return sys::fail(sys::last_error());
    return ScratchFile(std::move(path), std::move(fd));
  }
  ScratchFile(ScratchFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
    // The empty path marks an object that no longer owns the file. A moved-from path has an
    // unspecified value, so without this the old object's destructor could delete the file while
    // the new one is using it.
    other.path_.clear();
  }
  ScratchFile& operator=(ScratchFile&&) = delete;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  ScratchFile(std::filesystem::path path, sys::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  sys::UniqueFd fd_;
};

IoError io_error_of(const core_recovery::IoError& error) {
  if (error.kind == core_recovery::IoErrorKind::Os) return IoError::os(sys::error_of(error.errno_value));
  return IoError::other(error.display());
}

// Copies [0, len) of the scratch to the volume, one buffer of `piece` bytes at a time.
core_format::IoResult<void> copy_out(const core_recovery::ReadAt& scratch, std::uint64_t len, std::uint64_t piece,
                                     core_format::recovery::ByteWriter& out) {
  // The buffer is never larger than the data and never empty, since an empty one would keep the
  // loop from advancing. With `piece` 4 and `len` 10 the writes are 4, 4 and 2 bytes; with `len` 0
  // the loop does not run.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max<std::uint64_t>(std::min(piece, len), 1)));
  for (std::uint64_t at = 0; at < len;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), len - at));
    const auto part = std::span(buffer).first(n);
    if (auto read = scratch.read_at(at, part); !read) return sys::fail(io_error_of(read.error()));
    if (auto written = out.write(part); !written) return written;
    at += n;
  }
  return {};
}

}  // namespace

RsRecovery::RsRecovery(std::shared_ptr<const core_recovery::RecConfig> config,
                       std::unique_ptr<core_recovery::RecordWriter> sizes, std::uint8_t pct, bool keyed,
                       std::filesystem::path dir, std::string name, RecProgress progress, int pid)
    : config_(std::move(config)),
      sizes_(std::move(sizes)),
      pct_(pct),
      keyed_(keyed),
      dir_(std::move(dir)),
      name_(std::move(name)),
      progress_(std::make_shared<const RecProgress>(std::move(progress))),
      pid_(pid) {}

sys::Result<std::unique_ptr<RsRecovery>, core_recovery::RecError> RsRecovery::create(
    const registry::Registry& registry, std::uint8_t pct, bool keyed, std::filesystem::path dir, std::string name,
    RecProgress progress) {
  const auto suite = core_crypto::suite::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  auto config = core_recovery::rec_config(registry, suite);
  if (!config) return sys::fail(std::move(config.error()));
  return create(std::make_shared<const core_recovery::RecConfig>(std::move(*config)), pct, keyed, std::move(dir),
                std::move(name), std::move(progress), static_cast<int>(::getpid()));
}

sys::Result<std::unique_ptr<RsRecovery>, core_recovery::RecError> RsRecovery::create(
    std::shared_ptr<const core_recovery::RecConfig> config, std::uint8_t pct, bool keyed, std::filesystem::path dir,
    std::string name, RecProgress progress, int pid) {
  // The percentage and mode are checked before an object exists. `config` is passed as a shared
  // copy because the statement that builds the object still has to move it.
  auto sizes = core_recovery::RecordWriter::create(config, pct, keyed);
  if (!sizes) return sys::fail(std::move(sizes.error()));
  return std::unique_ptr<RsRecovery>(new RsRecovery(std::move(config), std::move(*sizes), pct, keyed, std::move(dir),
                                                    std::move(name), std::move(progress), pid));
}

std::uint64_t RsRecovery::recovery_len(std::uint64_t covered) const { return sizes_->recovery_len(covered); }

std::uint64_t RsRecovery::running_peak(std::uint64_t covered) const { return sizes_->running_peak(covered); }

// For name "op" and pid 812 this gives ".op.812.rec". The pid separates processes working in the
// same folder, but the path is the same for every `write` of one object, so each scratch file must
// be gone before the next is created.
std::filesystem::path RsRecovery::scratch_path() const {
  return dir_ / ("." + name_ + "." + std::to_string(pid_) + ".rec");
}

core_format::IoResult<void> RsRecovery::write(const core_format::ReadAt& covered,
                                              const core_format::recovery::Protection* protection,
                                              core_format::recovery::ByteWriter& out) {
  // The area is sized with `keyed_`, so keys must be given exactly when it is set; a mismatch
  // either way is refused before planning.
  if ((protection != nullptr) != keyed_) return sys::fail(IoError::other("режим запису відновлення не збігається"));
  // What `recovery_len` promised is what is written: a shape it could not plan gets nothing.
  auto planned = core_recovery::plan_section(*config_, covered.len(), pct_, keyed_);
  if (!planned || !*planned || (*planned)->area_len == 0) return {};
  const auto& plan = **planned;

  // Both live outside the branch below because the build and the copy still use them through
  // `scratch`. `file_at` is declared second, so it is destroyed before the file whose descriptor
  // it uses.
  std::optional<ScratchFile> file;
  std::optional<core_recovery::FileAt> file_at;
  // An area that fits the budget is built in memory sized up front (grown write by write, it
  // was copied and zero-filled again each time it outgrew itself, under the one lock every
  // worker writes through) and goes to the volume from there; a larger one through a file.
  const bool in_memory = plan.area_len <= config_->mem_budget;
  // Left empty when the area goes to a file, so the memory budget holds in that case too.
  core_recovery::AreaBuffer memory(in_memory ? static_cast<std::size_t>(plan.area_len) : 0);
  const core_recovery::ReadWriteAt* scratch = &memory;
  if (!in_memory) {
    auto made = ScratchFile::create(scratch_path());
    if (!made) return sys::fail(IoError::os(made.error()));
    file.emplace(std::move(*made));
    file_at.emplace(file->fd());
    scratch = &*file_at;
  }

  std::optional<core_recovery::RecKeys> keys;
  // A plain record passes a null key pointer to the build; a keyed one passes the suite and both
  // keys from `protection`.
  if (protection != nullptr) keys.emplace(core_recovery::RecKeys{protection->suite, protection->rk, protection->pk});
  const CoveredBytes source(covered);
  // The area is completed in the scratch before `out` is touched, so a failed or cancelled build
  // adds nothing to the volume.
  auto built = core_recovery::build::build(*config_, source, plan.geometry, keys ? &*keys : nullptr, *scratch, 0,
                                           *progress_);
  // Every build failure becomes a general I/O error here, with only its text kept.
  if (!built) return sys::fail(IoError::other(built.error().display()));
  if (in_memory) {
    if (auto written = out.write(memory.bytes()); !written) return written;
  } else if (auto copied = copy_out(*scratch, plan.area_len, config_->mem_budget, out); !copied) {
    return copied;
  }
  // The flush result is returned, so a failure that shows up only when buffered bytes are pushed
  // out still fails the write.
  return out.flush();
}

}  // namespace core_ops::recovery
