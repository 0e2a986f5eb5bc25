/*
 * Builds parity files over the volumes of an archive, finds the parity set that belongs to a given
 * path, and rebuilds lost volumes from it. build() hashes the volumes, lets core_recovery fill the
 * shards behind a gap kept for the head, then hashes each shard and writes its head into the gap.
 * find() groups the headers it reads beside a path into a ParSet, which rebuild() takes, checks
 * against the recorded hashes and uses to restore lost volumes into temporary files. Those files
 * replace the old ones only after their length and hash match and they are synced. Data and shards
 * are reached through At views that borrow descriptors, so the owning UniqueFd must outlive the
 * view.
 */
#include "core-ops/parity/parity.hpp"

#include "core-crypto/hash.hpp"
#include "core-format/fixed.hpp"
#include "core-format/volume.hpp"
#include "core-ops/files/temporaries.hpp"
#include "core-ops/open.hpp"
#include "core-recovery/sources.hpp"
#include "core-recovery/volumes.hpp"
#include "core-crypto/suite_registry.hpp"
#include "sys/checked.hpp"
#include "sys/io.hpp"
#include "sys/sync.hpp"
#include "sys/unique_fd.hpp"
#include "sys/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace core_ops::parity {

namespace {

namespace fs = std::filesystem;
using core_recovery::IoError;
using core_recovery::RecError;

constexpr const char* kCancelledText = "скасовано";

// Decodes the last path component with substitutes for invalid bytes. The text serves matching,
// messages and new names; an existing file has to be opened through its original path.
std::string name_text(const fs::path& path) {
  const std::string name = path.filename().native();
  return sys::utf8::decode_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

// Opens a file to read without waiting on a FIFO or a device; anything but a regular file is
// refused, since only regular files can be volumes or parity files.
sys::IoResult<sys::UniqueFd> open_regular(const fs::path& path) {
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal of the process.
  sys::UniqueFd file(
      sys::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
  if (!file) return sys::fail(sys::last_error());
  struct stat info {};
  // Tests the descriptor, not the path, so the type belongs to the very file that was opened even
  // if the name is replaced in the meantime.
  if (::fstat(file.get(), &info) != 0) return sys::fail(sys::last_error());
  if (!S_ISREG(info.st_mode)) return sys::fail(sys::error_of(EINVAL));
  return file;
}

// st_size is signed; the clamp to zero keeps a negative value from turning into a huge unsigned
// length.
sys::IoResult<std::uint64_t> length_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return sys::fail(sys::last_error());
  return static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
}

std::string io_text(const std::error_code& error) { return error.message(); }

// The stem of the set a file belongs to: a parity volume's name holds it the way a data
// volume's does, before the number and the parity extension.
std::string set_stem(const fs::path& path, const Env& env, const core_format::Spec& spec) {
  // Works backwards from the name. If the parity extension were "par", "photos.x.par" would lose
  // ".par", then be cut at its last dot to "photos"; parity_index_of then decides whether the full
  // name really is a parity name of that stem.
  const std::string name = name_text(path);
  const std::string ending = "." + spec.parity_extension;
  if (name.ends_with(ending)) {
    const std::string_view numbered = std::string_view(name).substr(0, name.size() - ending.size());
    const auto dot = numbered.rfind('.');
    // A dot at position 0 would leave an empty stem, so such a name goes to archive_stem like any
    // other.
    if (dot != std::string_view::npos && dot != 0) {
      const std::string stem(numbered.substr(0, dot));
      if (core_format::parity::parity_index_of(name, stem, spec)) return stem;
    }
  }
  return open::archive_stem(path, env.registry);
}

// "error.target_unavailable" with the text of any kind of I/O failure.
OpError unavailable(const fs::path& path, std::string_view text) {
  std::string shown = registry::display_path(path);
  std::string detail = shown + ": " + std::string(text);
  return OpError::create(FailKind::Failed, "error.target_unavailable", detail).with_string("path", std::move(shown));
}

OpError unavailable(const fs::path& path, const std::error_code& error) { return unavailable(path, io_text(error)); }

// The parity header reads the file through this.
class FdSource final : public core_format::parity::ParSource {
 public:
  // Borrows fd, which must stay open as long as this object is used. The length is the one the
  // caller measured and is not refreshed.
  FdSource(int fd, std::uint64_t len) : at_(fd, 0), len_(len) {}
  sys::Result<void, std::error_code> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    auto read = at_.read_at(offset, out);
    if (read) return {};
    const auto& error = read.error();
    // Only errors of kind Os carry an errno value to pass on; the others collapse into a generic
    // io_error.
    if (error.kind == core_recovery::IoErrorKind::Os) return sys::fail(sys::error_of(error.errno_value));
    return sys::fail(std::make_error_code(std::errc::io_error));
  }
  sys::Result<std::uint64_t, std::error_code> length() const override { return len_; }

 private:
  At at_;
  std::uint64_t len_;
};

core_recovery::SuiteResult suite_of(const registry::Registry& registry) {
  return core_crypto::suite::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
}

// suite_of() may return a failure; it is handed on unchecked as a result, and rec_config receives
// it whole.
sys::Result<core_recovery::RecConfig, RecError> rec_config_of(const registry::Registry& registry) {
  return core_recovery::rec_config(registry, suite_of(registry));
}

// The one I/O buffer of a call, zero-filled.
std::vector<std::uint8_t> io_buffer(const core_format::Spec& spec) {
  // The registry stores the size as a power of two: a value of 20 gives 1048576 bytes. The buffer
  // therefore has at least one byte, which hash_range() requires.
  return std::vector<std::uint8_t>(std::size_t{1} << spec.limits.chunk_size_log2.write, 0);
}

// The next entry whose name, read lossily as UTF-8, is a parity file name of `stem`. The entry
// keeps its own bytes: a name that is not UTF-8 still opens the file it came from.
std::optional<fs::path> next_parity_entry(fs::directory_iterator& listing, std::string_view stem,
                                          const core_format::Spec& spec) {
  const fs::directory_iterator end;
  while (listing != end) {
    // The path is copied before the increment, since advancing changes the entry the iterator
    // refers to. Advancing before the name test also means that on return the iterator already
    // stands past the match, so the next call resumes there.
    fs::path path = listing->path();
    std::error_code error;
    listing.increment(error);
    // A failed increment ends the listing, yet the entry copied above is still tested. Entries
    // after it are not seen, and the caller gets no error.
    if (error) listing = end;
    if (core_format::parity::parity_index_of(name_text(path), stem, spec)) return path;
  }
  return std::nullopt;
}

// A parity file whose header could be read and agrees with its name. The header is kept for
// grouping files into sets; the ParFile part is what ends up in ParSet::files.
struct Candidate {
  ParHeader header;
  ParFile file;
};

// Any failure gives nullopt, so one unreadable neighbour drops out without stopping the search.
// The shard itself is not hashed here; rebuild() does that before using it.
std::optional<Candidate> read_candidate(const fs::path& path, std::string_view stem, const core_format::Spec& spec) {
  const std::string name = name_text(path);
  auto file = open_regular(path);
  if (!file) return std::nullopt;
  auto len = length_of(file->get());
  if (!len) return std::nullopt;
  const FdSource source(file->get(), *len);
  auto read = ParHeader::read(source, spec);
  if (!read) return std::nullopt;
  const auto index = core_format::parity::parity_index_of(name, stem, spec);
  // The number in the name must agree with the header: a file with index 2 in its header that was
  // renamed to the name for index 5 is left out.
  if (!index || *index != read->header.parity_index) return std::nullopt;
  // Takes its fields from the header before the next line moves the header away.
  ParFile found{path, read->shard_offset, read->header.parity_hash, read->header.parity_index};
  return Candidate{std::move(read->header), std::move(found)};
}

// Makes a path absolute by text alone: links are not resolved. An empty path stays empty, and on
// an error the path comes back unchanged, so comparisons still have something to work with.
fs::path absolute_or_same(const fs::path& path) {
  if (path.empty()) return path;
  std::error_code error;
  auto made = fs::absolute(path, error);
  return error ? path : made;
}

// The rebuilt volumes waiting beside their places; whatever is still listed goes when the
// call ends.
class TempFiles {
 public:
  TempFiles() = default;
  // A copy would unlink the same paths a second time, possibly after they had been given to other
  // files.
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() { remove_all(); }

  // Both vectors grow together, so fd(i) and paths()[i] describe the same file. rebuild() adds in
  // the order of outcome.lost and later uses one index k for all three.
  void add(fs::path path, sys::UniqueFd file) {
    paths_.push_back(std::move(path));
    files_.push_back(std::move(file));
  }
  [[nodiscard]] const std::vector<fs::path>& paths() const { return paths_; }
  [[nodiscard]] int fd(std::size_t i) const { return files_[i].get(); }
  // They have their final names now.
  void moved_in() {
    // With the paths forgotten, the destructor has nothing left to unlink. Call this only after
    // the moves have succeeded, or leftover files will stay on disk.
    paths_.clear();
    files_.clear();
  }
  // The result of unlink is ignored, so a path that no longer exists does no harm. Clearing the
  // lists makes a second call do nothing.
  void remove_all() {
    files_.clear();
    for (const auto& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }

 private:
  std::vector<fs::path> paths_;
  std::vector<sys::UniqueFd> files_;
};

}  // namespace

// Offsets are relative to base_: with a base of 4096, offset 100 reads at 4196. The saturating sum
// stops at the largest value where plain addition would wrap round to a low offset and touch the
// wrong bytes.
core_recovery::IoResult At::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  return core_recovery::FileAt(fd_).read_at(sys::checked::saturating_add(base_, offset), buffer);
}

core_recovery::IoResult At::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  return core_recovery::FileAt(fd_).write_at(sys::checked::saturating_add(base_, offset), bytes);
}

// Hashes length bytes from start in pieces of at most the buffer size, overwriting the buffer.
// With a 1000-byte buffer and a length of 2500 the pieces are 1000, 1000 and 500. A length of zero
// reads nothing and yields the hash of empty input.
sys::Result<Hash, IoError> hash_range(int fd, std::uint64_t start, std::uint64_t length, std::span<std::uint8_t> buffer,
                                      const core_recovery::Progress& cancel) {
  // With an empty buffer each piece would be zero bytes long and the loop below would never
  // advance.
  if (buffer.empty()) return sys::fail(IoError::other("порожній буфер"));
  core_crypto::hash::Hasher hasher;
  const At file(fd, start);
  std::uint64_t done = 0;
  while (done < length) {
    if (cancel.cancelled()) {
      // Cancellation comes back as an ordinary IoError with EINTR. A caller that treats a failed
      // hash as damage must ask the progress object itself to tell the two apart, as rebuild()
      // does.
      auto interrupted = IoError::from_errno(EINTR);
      interrupted.message = kCancelledText;
      return sys::fail(std::move(interrupted));
    }
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    auto read = file.read_at(done, buffer.first(piece));
    if (!read) return sys::fail(std::move(read.error()));
    hasher.update(buffer.first(piece));
    done += piece;
  }
  return hasher.finalize();
}

// Returns the lossy text of the name, good for showing or comparing; list_parity_files() is the
// one that keeps paths fit for opening.
std::optional<std::string> next_parity_name(fs::directory_iterator& listing, std::string_view stem,
                                            const core_format::Spec& spec) {
  auto entry = next_parity_entry(listing, stem, spec);
  if (!entry) return std::nullopt;
  return name_text(*entry);
}

// A bad registry or an unreadable folder gives an empty list, the same answer as a folder with no
// parity files.
std::vector<fs::path> list_parity_files(const fs::path& folder, std::string_view stem,
                                        const registry::Registry& registry) {
  auto spec = core_format::Spec::create(registry);
  if (!spec) return {};
  // A bare file name has an empty parent path, which cannot be listed, so the current folder
  // stands in for it and its entries come back as "./name".
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  std::error_code error;
  fs::directory_iterator listing(where, error);
  if (error) return {};
  std::vector<fs::path> paths;
  while (auto entry = next_parity_entry(listing, stem, *spec)) paths.push_back(std::move(*entry));
  // Directory order is unspecified. Sorting makes the result repeatable, and find() relies on it
  // both for ties between sets and for duplicate indexes.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Compares path text, not file identity, so a link to a volume under another name does not count
// as that volume.
bool ParSet::contains(const fs::path& path) const {
  const auto wanted = absolute_or_same(path);
  return std::any_of(volumes.begin(), volumes.end(),
                     [&](const fs::path& volume) { return absolute_or_same(volume) == wanted; });
}

bool ParSet::has_parity_file(const fs::path& path) const {
  // Files listed in the current folder are named "./…": the "." goes before comparing.
  const auto wanted = absolute_or_same(path).lexically_normal();
  return std::any_of(files.begin(), files.end(), [&](const ParFile& file) {
    return absolute_or_same(file.path).lexically_normal() == wanted;
  });
}

// Accepts the path of a data volume or of a parity file, since set_stem() reduces both to the
// stem. An empty result means that no parity file with a usable header was found; volumes that are
// absent from disk do not prevent a result.
std::optional<ParSet> find(const fs::path& path, const Env& env) {
  auto spec = core_format::Spec::create(env.registry);
  if (!spec) return std::nullopt;
  const std::string stem = set_stem(path, env, *spec);
  const fs::path folder = path.parent_path();

  std::vector<Candidate> candidates;
  for (const auto& candidate : list_parity_files(folder, stem, env.registry)) {
    if (auto kept = read_candidate(candidate, stem, *spec)) candidates.push_back(std::move(*kept));
  }
  if (candidates.empty()) return std::nullopt;

  // Picks the set with the most files by counting, for each candidate, how many others share its
  // set. With two files of set A followed by two of set B, each count is 2 and the last B file is
  // chosen.
  std::size_t chosen = 0;
  std::size_t best = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto count = static_cast<std::size_t>(std::count_if(
        candidates.begin(), candidates.end(), [&](const Candidate& other) { return other.header.same_set(candidates[i].header); }));
    // Later paths win ties: the listing is in path order.
    if (count >= best) {
      best = count;
      chosen = i;
    }
  }

  ParSet set;
  // The parity_index and parity_hash in this copy belong to the chosen file alone; the values for
  // each file are in set.files.
  set.header = candidates[chosen].header;
  for (const auto& candidate : candidates) {
    if (candidate.header.same_set(set.header)) set.files.push_back(candidate.file);
  }
  // unique() only drops neighbours, so equal indexes must be brought together first. The stable
  // sort keeps path order among them, and the first path of each index survives.
  std::stable_sort(set.files.begin(), set.files.end(),
                   [](const ParFile& a, const ParFile& b) { return a.index < b.index; });
  set.files.erase(std::unique(set.files.begin(), set.files.end(),
                              [](const ParFile& a, const ParFile& b) { return a.index == b.index; }),
                  set.files.end());

  // Names are computed rather than looked up, because a lost volume has no file to find. Position
  // i here matches record i in the header, which rebuild() depends on.
  for (std::uint32_t i = 0; i < set.header.data_volumes; ++i) {
    set.volumes.push_back(folder / core_format::volume::volume_file_name(stem, i, env.registry));
  }
  // A single volume may carry the plain name without a number. That name is taken only if the
  // numbered one is absent and the plain one exists; if neither exists the numbered name stays,
  // and a rebuild would create it.
  if (set.header.data_volumes == 1) {
    std::error_code error;
    const auto plain = folder / (stem + "." + env.registry.format().product.extension);
    if (!fs::exists(fs::status(set.volumes[0], error)) && fs::exists(fs::status(plain, error))) {
      set.volumes[0] = plain;
    }
  }
  return set;
}

// Maps each recovery error to a message key for the user, while the detail keeps the exact text.
// Kinds that share a key can thus still be told apart in the detail.
OpError from_rec_error(const RecError& error) {
  using Kind = core_recovery::RecErrorKind;
  const std::string detail = error.display();
  const auto damaged = [&](std::string_view key) { return OpError::create(FailKind::Damaged, key, detail); };
  switch (error.kind) {
    case Kind::RegistryMismatch:
      return damaged("error.settings_invalid");
    case Kind::NotPreset:
      return damaged("error.recovery_percent").with_u8("pct", error.pct);
    case Kind::Io:
      return damaged("error.recovery_io");
    case Kind::Crypto:
      return damaged(error.crypto ? crypto_msg_id(*error.crypto) : std::string_view("error.recovery_area_damaged"));
    case Kind::Header:
    case Kind::BadGeometry:
    case Kind::BothCopies:
      return damaged("error.recovery_area_damaged");
    case Kind::UnknownCritical:
    case Kind::Variant:
      return damaged("app.update_required");
    case Kind::HiddenNeedsKeys:
      return damaged("error.wrong_password");
    case Kind::ParityShort:
      return damaged("error.parity_too_many_lost").with_count("lost", error.lost).with_count("spare", error.intact);
    // Cancelling says nothing about the state of the data, so this is the one kind reported as
    // Failed instead of Damaged.
    case Kind::Cancelled:
      return OpError::create(FailKind::Failed, "summary.failed", detail);
    case Kind::WorkerPanic:
      return damaged("summary.failed");
  }
  // Reached only for a value outside the cases above. The switch has no default, which lets a
  // compiler warn when a new kind is not handled.
  return damaged("summary.failed");
}

// The order of both lists matters: volumes[i] becomes record i of the header and parity[j] gets
// index j. The parity paths must not exist yet. Settings, volumes and the tail are checked before
// the first parity file is created.
sys::Result<void, OpError> build(const std::vector<fs::path>& volumes, const std::vector<fs::path>& parity,
                                 const Env& env, const core_recovery::Progress& progress) {
  auto spec = core_format::Spec::create(env.registry);
  if (!spec) return sys::fail(OpError::create(FailKind::Failed, "ops.internal", spec.error().display()));
  auto config = rec_config_of(env.registry);
  if (!config) return sys::fail(from_rec_error(config.error()));
  if (volumes.empty()) return sys::fail(OpError::create(FailKind::Usage, "ops.nothing_to_do", "томів немає"));

  // The volumes stay open until the end, so the hashes and the parity are computed from the same
  // files even if a name is replaced in between.
  std::vector<sys::UniqueFd> data;
  for (const auto& path : volumes) {
    auto opened = open_regular(path);
    if (!opened) return sys::fail(unavailable(path, opened.error()));
    data.push_back(std::move(*opened));
  }

  // A hidden archive keeps no volume tail, and without its archive id no parity header can
  // tie the parity files to it.
  auto first_len = length_of(data[0].get());
  if (!first_len) return sys::fail(unavailable(volumes[0], first_len.error()));
  const auto no_tail = [] { return OpError::create(FailKind::Usage, "ops.parity_hidden", "немає VolTail"); };
  // This test must come before the subtraction below, which is unsigned and would wrap for a
  // volume shorter than its tail.
  if (*first_len < core_format::fixed::kVolTailLen) return sys::fail(no_tail());
  std::array<std::uint8_t, core_format::fixed::kVolTailLen> tail_bytes{};
  if (!At(data[0].get(), *first_len - core_format::fixed::kVolTailLen).read_at(0, tail_bytes)) {
    return sys::fail(no_tail());
  }
  auto tail = core_format::fixed::VolTail::decode(tail_bytes);
  if (!tail) return sys::fail(no_tail());

  auto buffer = io_buffer(*spec);
  std::vector<core_format::ParVolume> records;
  std::vector<std::uint64_t> lengths;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    auto len = length_of(data[i].get());
    if (!len) return sys::fail(unavailable(volumes[i], len.error()));
    auto digest = hash_range(data[i].get(), 0, *len, buffer, progress);
    if (!digest) return sys::fail(unavailable(volumes[i], digest.error().display()));
    records.push_back(core_format::ParVolume{*digest, *len});
    lengths.push_back(*len);
  }

  auto shard_len = core_recovery::volumes::shard_len(*config, lengths);
  if (!shard_len) return sys::fail(from_rec_error(shard_len.error()));
  // Both counts are stored in 32-bit header fields; 4294967296 would be narrowed to 0.
  constexpr std::uint64_t kCountLimit = std::uint64_t{1} << 32;
  if (volumes.size() >= kCountLimit) return sys::fail(OpError::create(FailKind::Usage, "ops.internal", "томів даних"));
  if (parity.size() >= kCountLimit) {
    return sys::fail(OpError::create(FailKind::Usage, "ops.internal", "томів парності"));
  }

  // The index here is a placeholder and the parity hash is not set yet; the last loop fills in
  // both for each output file.
  ParHeader header;
  header.archive_id = tail->archive_id;
  header.parity_index = 0;
  header.data_volumes = static_cast<std::uint32_t>(volumes.size());
  header.parity_volumes = static_cast<std::uint32_t>(parity.size());
  header.rs_variant = ParHeader::write_variant();
  header.shard_len = *shard_len;
  header.volumes = std::move(records);
  // Only fixed-width fields change between the parity files, so one probe gives every head's
  // length.
  auto probe = header.file_head(*spec);
  if (!probe) return sys::fail(OpError::create(FailKind::Usage, "ops.internal", probe.error().display()));
  // Shards are written from this offset before any head exists, so it has to equal the size of the
  // final head. A longer head would overwrite the start of the shard.
  const std::uint64_t head_len = probe->size();

  std::vector<sys::UniqueFd> outputs;
  for (const auto& path : parity) {
    // O_EXCL refuses an existing file instead of overwriting it. Read access is needed too,
    // because each shard is read back to be hashed.
    sys::UniqueFd file(
        sys::retry_on_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (!file) return sys::fail(unavailable(path, sys::last_error()));
    outputs.push_back(std::move(file));
  }

  std::vector<At> data_at;
  std::vector<At> parity_at;
  data_at.reserve(data.size());
  parity_at.reserve(outputs.size());
  for (const auto& file : data) data_at.emplace_back(file.get(), 0);
  // The base shifts the writes of build_parity behind the gap for the head, so offset 0 of a shard
  // lands at head_len.
  for (const auto& file : outputs) parity_at.emplace_back(file.get(), head_len);
  // The pointers are taken once the At vectors are full; adding to those vectors afterwards could
  // move their elements and leave the pointers dangling.
  std::vector<core_recovery::volumes::VolumeSource> sources;
  for (std::size_t i = 0; i < data_at.size(); ++i) sources.push_back({&data_at[i], lengths[i]});
  std::vector<const core_recovery::WriteAt*> writers;
  for (const auto& at : parity_at) writers.push_back(&at);
  if (auto built = core_recovery::volumes::build_parity(*config, sources, writers, progress); !built) {
    return sys::fail(from_rec_error(built.error()));
  }

  // The head contains the hash of the shard, so it can only be made after the shard is complete.
  for (std::size_t j = 0; j < outputs.size(); ++j) {
    auto digest = hash_range(outputs[j].get(), head_len, header.shard_len, buffer, progress);
    if (!digest) return sys::fail(unavailable(parity[j], digest.error().display()));
    header.parity_index = static_cast<std::uint32_t>(j);
    header.parity_hash = *digest;
    auto head = header.file_head(*spec);
    if (!head) return sys::fail(OpError::create(FailKind::Failed, "ops.internal", head.error().display()));
    if (auto written = At(outputs[j].get(), 0).write_at(0, *head); !written) {
      return sys::fail(unavailable(parity[j], written.error().display()));
    }
    // Synced after the head is written, so one call covers both shard and head.
    if (auto synced = sys::sync_file(outputs[j].get()); !synced) return sys::fail(unavailable(parity[j], synced.error()));
  }
  return {};
}

// Nothing on disk changes when no volume is lost. Otherwise all lost volumes are restored and
// verified before the first one is replaced, and an early return lets TempFiles delete the
// temporary files.
sys::Result<RebuildOutcome, OpError> rebuild(const ParSet& set, const Env& env,
                                             const core_recovery::Progress& progress, std::string_view op_id,
                                             core_log::OpLog& log, const RebuildSeams& seams) {
  auto config = rec_config_of(env.registry);
  if (!config) return sys::fail(from_rec_error(config.error()));
  auto spec = core_format::Spec::create(env.registry);
  if (!spec) return sys::fail(OpError::create(FailKind::Failed, "ops.internal", spec.error().display()));
  auto buffer = io_buffer(*spec);
  const auto& records = set.header.volumes;
  const auto cancelled = [] { return from_rec_error(RecError::cancelled()); };

  RebuildOutcome outcome;
  // One slot per data volume: its open file when intact.
  std::vector<sys::UniqueFd> data(records.size());
  const std::size_t checked = std::min(set.volumes.size(), records.size());
  enum class Found : std::uint8_t { Intact, Missing, Damaged };
  for (std::size_t i = 0; i < checked; ++i) {
    // Whatever keeps the file from being opened, such as missing permission or a non-regular file,
    // counts as Missing. A wrong length is Damaged without the cost of hashing.
    const Found found = [&] {
      auto file = open_regular(set.volumes[i]);
      if (!file) return Found::Missing;
      auto len = length_of(file->get());
      if (!len || *len != records[i].len) return Found::Damaged;
      auto digest = hash_range(file->get(), 0, *len, buffer, progress);
      if (!digest || *digest != records[i].hash) return Found::Damaged;
      // Only an intact volume keeps its descriptor; an empty slot later tells the restore step
      // that this input is absent.
      data[i] = std::move(*file);
      return Found::Intact;
    }();
    const auto index = static_cast<std::uint32_t>(std::min<std::size_t>(i, std::numeric_limits<std::uint32_t>::max()));
    // lost holds both missing and damaged volumes in rising order, while missing is a subset of
    // it.
    if (found != Found::Intact) outcome.lost.push_back(index);
    if (found == Found::Missing) outcome.missing.push_back(index);
    // A cancelled hash looks like damage above, so this check returns before that false verdict
    // can be used.
    if (progress.cancelled()) return sys::fail(cancelled());
  }

  struct Slot {
    sys::UniqueFd file;
    std::uint64_t offset = 0;
  };
  std::vector<Slot> slots(set.header.parity_volumes);
  for (const auto& par : set.files) {
    // The index was read from a file and may exceed the parity count of the chosen header; it must
    // not be used to index slots.
    if (par.index >= slots.size()) continue;
    auto file = open_regular(par.path);
    if (!file) continue;
    auto digest = hash_range(file->get(), par.offset, set.header.shard_len, buffer, progress);
    // A shard that fails its hash leaves its slot empty, exactly as if the file were absent, so
    // wrong bytes never enter the restore.
    if (!digest || *digest != par.hash) continue;
    slots[par.index] = Slot{std::move(*file), par.offset};
  }
  if (progress.cancelled()) return sys::fail(cancelled());
  // Counts absent and damaged shards together: with three parity volumes and good shards at 0 and
  // 2, the result is 1.
  outcome.parity_bad = static_cast<std::uint32_t>(
      std::count_if(slots.begin(), slots.end(), [](const Slot& slot) { return !slot.file; }));

  if (outcome.lost.empty()) return outcome;

  TempFiles temps;
  const auto listed = files::Temporaries::open(env.undo_dir, op_id);  // a killed run's go next time
  for (const auto i : outcome.lost) {
    const auto& target = set.volumes[i];
    // Placed in the folder of the target, so the final move can stay within one filesystem. For
    // target "a.dat" and op_id "7" the name is ".a.dat.7.tmp".
    auto temp = target.parent_path() / ("." + name_text(target) + "." + std::string(op_id) + ".tmp");
    // Listed before it is created, so a run killed between the two steps cannot leave behind a
    // file that no list mentions.
    listed->add(temp);
    sys::UniqueFd file(
        sys::retry_on_eintr([&] { return ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (!file) return sys::fail(unavailable(temp, sys::last_error()));
    temps.add(std::move(temp), std::move(file));
  }

  {
    std::vector<At> data_at;
    std::vector<At> parity_at;
    std::vector<At> out_at;
    // The loops below take the address of back() while still adding elements. Without enough
    // reserved room a reallocation would invalidate the pointers already stored.
    data_at.reserve(data.size());
    parity_at.reserve(slots.size());
    out_at.reserve(outcome.lost.size());
    std::vector<const core_recovery::ReadAt*> inputs;
    for (const auto& file : data) {
      if (file) {
        data_at.emplace_back(file.get(), 0);
        inputs.push_back(&data_at.back());
      } else {
        // The null entry keeps positions aligned: inputs[i] and lengths[i] must both speak of
        // volume i.
        inputs.push_back(nullptr);
      }
    }
    std::vector<std::uint64_t> lengths;
    for (const auto& record : records) lengths.push_back(record.len);
    std::vector<const core_recovery::ReadAt*> parity_inputs;
    for (const auto& slot : slots) {
      if (slot.file) {
        parity_at.emplace_back(slot.file.get(), slot.offset);
        parity_inputs.push_back(&parity_at.back());
      } else {
        parity_inputs.push_back(nullptr);
      }
    }
    std::vector<core_recovery::volumes::RestoreTarget> targets;
    for (std::size_t k = 0; k < outcome.lost.size(); ++k) {
      out_at.emplace_back(temps.fd(k), 0);
      targets.push_back({outcome.lost[k], &out_at.back()});
    }
    auto restored = core_recovery::volumes::restore(*config, inputs, lengths, parity_inputs, targets, progress);
    if (!restored) return sys::fail(from_rec_error(restored.error()));
  }

  for (std::size_t k = 0; k < outcome.lost.size(); ++k) {
    const auto& temp = temps.paths()[k];
    const auto& record = records[outcome.lost[k]];
    const auto mismatch = [&] {
      return OpError::create(FailKind::Damaged, "ops.verify_failed",
                             registry::display_path(temp) + ": хеш відтвореного тому не збігся");
    };
    // The restored bytes are read back and checked against the header records, so a successful
    // return from restore is not taken as proof.
    auto len = length_of(temps.fd(k));
    if (!len || *len != record.len) return sys::fail(mismatch());
    auto digest = hash_range(temps.fd(k), 0, *len, buffer, progress);
    if (!digest || *digest != record.hash) return sys::fail(mismatch());
    // The rebuilt file stands in for the old one, with its permission bits.
    struct stat old {};
    // The mask drops the file type: mode 0100640 gives 0640. A missing volume has no old mode and
    // keeps the one from creation, and a failed fchmod does not stop the rebuild.
    if (::stat(set.volumes[outcome.lost[k]].c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
      (void)::fchmod(temps.fd(k), old.st_mode & 07777);
    }
    // A volume that may not have reached the device must not replace anything.
    std::error_code flush_error;
    // An error from this hook takes the place of the real sync, which is then skipped, and leads
    // to the same failure.
    if (seams.fail_sync) flush_error = seams.fail_sync(temp);
    if (!flush_error) {
      if (auto synced = sys::sync_file(temps.fd(k)); !synced) flush_error = synced.error();
    }
    if (flush_error) {
      return sys::fail(OpError::create(FailKind::Damaged, "ops.verify_failed",
                                       registry::display_path(temp) + ": " + flush_error.message()));
    }
  }

  // A journal that cannot be started does not stop the rebuild: the reason goes into the outcome
  // and replace_files gets a null pointer.
  std::optional<undo::Journal> journal;
  auto begun = seams.begin_journal ? seams.begin_journal() : undo::Journal::begin(env, op_id);
  if (begun) journal.emplace(std::move(*begun));
  else outcome.journal_error = begun.error().message();

  std::vector<fs::path> replaced;
  std::vector<files::Move> moves;
  for (std::size_t k = 0; k < outcome.lost.size(); ++k) {
    replaced.push_back(set.volumes[outcome.lost[k]]);
    // The temporary paths are copied, not moved, because TempFiles still needs them for cleanup if
    // the replacement fails.
    moves.push_back(files::Move{temps.paths()[k], set.volumes[outcome.lost[k]]});
  }
  auto moved = files::replace_files(journal ? &*journal : nullptr, log, op_id, replaced, moves, seams.replace);
  if (!moved) return sys::fail(unavailable(moved.error().path, moved.error().code));
  temps.moved_in();
  // Set only after the replacement has succeeded, so rebuilt stays empty when there was nothing to
  // restore.
  outcome.rebuilt = outcome.lost;
  return outcome;
}

}  // namespace core_ops::parity
