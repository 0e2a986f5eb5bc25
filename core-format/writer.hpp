#pragma once

// Writes one archive front to back in a single pass: `create` writes its beginning, the add
// operations append entries (a file's content goes out chunk by chunk while it is read), and
// `finish` writes the index and the end. Every byte goes through a volume sink.
//
// Two layouts: a normal archive starts with the prologue and a plain header (holding the
// password slot when encrypted) and ends with the trailer and end record; a hidden archive is
// always encrypted and shows nothing of itself: a head of slot tables, the sealed header, the
// data, index and sealed trailer, then random padding up to one of the padding lengths.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core-codec/codec.hpp"
#include "core-crypto/kdf.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/suite.hpp"
#include "core-format/constants.hpp"
#include "core-format/error.hpp"
#include "core-format/index.hpp"
#include "core-format/io.hpp"
#include "core-format/volume.hpp"
#include "registry/registry.hpp"
#include "sys/fill_later.hpp"
#include "sys/result.hpp"

namespace core_format::writer {

using ByteVec = std::vector<std::uint8_t>;
// Plain bytes a source read ahead into a buffer of its own, filled by read() at once: its room
// is not zeroed first.
using PlainBytes = std::vector<std::uint8_t, sys::FillLaterAllocator<std::uint8_t>>;
using ArchiveId = std::array<std::uint8_t, 16>;
using index::EntryId;

struct WriterOptions {
  std::optional<std::int64_t> created;        // ns since 1970 UTC; none: now
  std::optional<std::string> mode;            // none: the settings' default mode
  std::optional<std::string> kdf_profile;     // none: the settings' default profile
  std::optional<std::string> hidden_profile;  // given: hidden mode
  std::optional<std::string> creator;         // none: product and version
  std::optional<ByteVec> sealed;              // the caller's TLV group, stored sealed in the header
  std::optional<core_crypto::Password> password;  // given: encrypted
  std::optional<std::uint16_t> suite;         // none: the settings' write suite
  std::optional<std::uint8_t> chunk_size_log2;  // none: the mode's
  bool hidden = false;
  bool index_copy = false;
  std::optional<ArchiveId> archive_id;        // none: a fresh random id
  bool parity = false;                        // the set will get parity volumes
  // Threads that prepare chunks. None: as many as the settings and the free memory allow
  // (Registry::worker_threads); 1: everything on the calling thread. The archive's bytes are
  // the same whatever the number.
  std::optional<std::uint32_t> threads;
};

// An entry's name (one path component) and metadata as captured from the file system.
struct EntryMeta {
  std::string name;
  std::optional<std::int64_t> mtime;
  std::optional<std::int64_t> btime;
  std::optional<std::int64_t> atime;
  std::optional<std::uint32_t> unix_mode;
  std::optional<std::uint32_t> win_attrs;
  std::vector<index::Xattr> xattrs;
  std::optional<index::Acl> acl;
  std::optional<std::uint8_t> origin_zone;
  std::optional<ByteVec> raw_name;
  std::optional<std::uint8_t> name_form;  // none: derived from the name's Unicode form
};

// A file's content, read front to back. `read` may return fewer bytes than asked; 0 is the end.
// An interrupted read (EINTR) is retried by the writer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
  // The whole content at once, buffer and all, when the source holds all of it in memory already
  // and it is at most `max` bytes; it then counts as read. The writer compresses it from that
  // buffer, so it is never copied. None (the default): the content is to be read.
  virtual std::optional<PlainBytes> take_whole(std::size_t /*max*/) { return std::nullopt; }
};

// What finishing reports to the create operation.
struct WriteSummary {
  ArchiveId archive_id{};
  std::uint64_t stream_len = 0;        // to the end record, or to the end of the padding
  std::uint64_t bytes_out = 0;         // every byte of every volume file
  std::uint64_t entries = 0;
  std::uint64_t index_plain_len = 0;
  std::uint64_t index_stored_len = 0;  // one copy
  std::uint32_t volumes = 0;
};

// The creation time when the options give none: nanoseconds since 1970-01-01 UTC.
using Clock = std::function<std::int64_t()>;
[[nodiscard]] std::int64_t system_now_ns();

// What the writer holds between calls (writer_state.hpp).
struct WriterState;

class ArchiveWriter {
 public:
  // Writes the archive's beginning through `sink`, which is configured here. On failure the
  // sink is dropped; the volume files it created are the caller's to remove.
  static sys::Result<ArchiveWriter, WriteError> create(volume::VolumeSink sink, WriterOptions options,
                                                       const registry::Registry& registry,
                                                       const Clock& clock = system_now_ns);

  ArchiveWriter(ArchiveWriter&&) noexcept;
  ArchiveWriter& operator=(ArchiveWriter&&) noexcept;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter();

  // Parents and link targets must have been added before. `parent` 0 is the top level.
  // `codec` forces a codec id instead of the choice by content and name.
  // With worker threads a file's content is read during its add call, but its chunks may be
  // written during later calls: a failure to write them, or to seal them, is the error of the
  // call (or of `finish`) that meets it, and poisons the writer as on one thread. Reading
  // failures are always the error of the file's own add call.
  sys::Result<EntryId, EntryError> add_file(EntryId parent, const EntryMeta& meta, ByteSource& content,
                                            std::optional<std::uint16_t> codec = std::nullopt);
  sys::Result<EntryId, EntryError> add_dir(EntryId parent, const EntryMeta& meta);
  sys::Result<EntryId, EntryError> add_symlink(EntryId parent, const EntryMeta& meta,
                                               std::span<const std::uint8_t> target);
  sys::Result<EntryId, EntryError> add_hardlink(EntryId parent, const EntryMeta& meta, EntryId target);
  // An alternate data stream of the file `parent`.
  sys::Result<EntryId, EntryError> add_alt_stream(EntryId parent, const EntryMeta& meta, ByteSource& content);

  // Buffers taken whole from sources go back through `give_back` once their bytes are written
  // (on the calling thread, during add calls and `finish`), for a later source to fill; without
  // it they are freed. Whatever `give_back` reaches must outlive those calls.
  void give_back_buffers(std::function<void(PlainBytes)> give_back);

  // Room for this many entries in all, so that the index being built is not moved in memory
  // as it grows (each move touches fresh pages).
  void reserve(std::size_t entries);

  // Writes the chunks still in flight, the index and the archive's end, and closes the
  // volumes. The writer's secrets are released whatever the outcome. A writer dropped without
  // finishing stops its worker threads and writes nothing more.
  sys::Result<WriteSummary, WriteError> finish() &&;

  [[nodiscard]] const ArchiveId& archive_id() const;
  // Stream bytes written so far (chunks still being prepared are not counted).
  [[nodiscard]] std::uint64_t position() const;
  [[nodiscard]] std::uint64_t data_start() const;
  [[nodiscard]] bool poisoned() const;
  [[nodiscard]] bool hidden() const;
  [[nodiscard]] std::uint64_t chunk_size() const;

 private:
  explicit ArchiveWriter(std::unique_ptr<WriterState> state);
  std::unique_ptr<WriterState> state_;
};

}  // namespace core_format::writer

namespace core_format {
using writer::ArchiveWriter;
using writer::ByteSource;
using writer::EntryMeta;
using writer::WriterOptions;
using writer::WriteSummary;
}  // namespace core_format
