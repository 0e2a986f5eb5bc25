#pragma once

// Writing one file of an extraction. The run's thread settles a collision (asking the user when
// the policy says so), reserves room in the undo stash for a file that will be replaced, and
// hands the file to a writer together with the archive's data. The writer fills a new file under
// a temporary name beside the place, counting and hashing what it writes, forces it to the
// device, sets its metadata, moves the replaced file into the stash, and only then renames the
// new file to its place, never over anything: a file under its final name is always whole. The
// journal records each step, so a crash at any point leaves nothing the user had that undo
// cannot bring back.

#include "core-crypto/hash.hpp"
#include "core-format/reader.hpp"
#include "core-ops/extract/context.hpp"
#include "core-ops/foreign.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core_ops::extract {

// The writer a data source fills. Each buffer it takes from the writers' pool is handed whole to
// the file's writer; a plain write is copied into such a buffer first. Stops with the error
// "cancel" once the run is cancelled, and with an error once the writer gave the file up (it
// has reported why).
class Sink final : public core_format::reader::ByteWriter, public core_format::reader::ChunkWriter {
 public:
  Sink(RunCtx& ctx, Writers& writers, std::shared_ptr<Feed> feed)
      : ctx_(ctx), writers_(writers), feed_(std::move(feed)) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // Gives back the room of a buffer taken and never handed on.
  ~Sink() override;

  core_format::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override;
  core_format::reader::PieceBytes take_buffer(std::size_t size) override;
  core_format::IoResult<void> write_owned(core_format::reader::PieceBytes bytes) override;
  // A chunk as stored: its writer decodes it, while the reader reads the next ones.
  core_format::IoResult<void> write_chunk(core_format::reader::StoredChunk chunk) override;

 private:
  core_format::IoResult<void> push(core_format::reader::PieceBytes bytes, std::optional<Undecoded> undecoded,
                                   PiecesAhead ahead);

  RunCtx& ctx_;
  Writers& writers_;
  std::shared_ptr<Feed> feed_;
  std::size_t lent_ = 0;  // the charge of the one buffer taken and not handed on yet
};

// Where a file's data come from.
struct DataSource {
  // Fills the sink with the file's data, on the reader's thread.
  std::function<sys::Result<void, SourceFailure>(Sink&)> fill;
  // The digest of the data when the source checks them against it: the writer need not hash
  // them again for the journal.
  std::optional<core_format::index::Hash> digest;
  // Set when the file's writer may read the data itself, on its own thread, instead of `fill`:
  // for data that would reach it as one piece anyway. The reading, decoding and checking of
  // many small files then run on as many threads as their writing, not all on the reader's.
  // Such a file is handed over whole before it is read, as a one-piece file always was, so a
  // cancel still leaves the files of a prefix of the listing.
  std::function<sys::Result<void, SourceFailure>(core_format::reader::ByteWriter&)> fill_on_writer;
  // Set when `fill` hands on compressed chunks as stored (Piece::undecoded): the writers decode
  // them, several chunks of the file at once, while the reader reads on. The digest of the
  // plain bytes, which only the file's writer sees, must then equal every one of
  // `plain_digests` before the file takes its place.
  DecodeChunk decode;
  std::vector<core_format::index::Hash> plain_digests;
};

// The text of a sink error that stands for a cancellation.
inline constexpr std::string_view kCancelText = "cancel";

[[nodiscard]] DataSource read_own(const core_format::reader::ArchiveReader& reader, const Entry& entry);
[[nodiscard]] DataSource read_foreign(foreign::ReadStream& stream, std::uint64_t listed_size);

// Whether `candidate` beside the other entries of `parent` is taken; a name the path rules
// refuse counts as taken.
[[nodiscard]] bool name_taken(ExtractCtx& ex, const RelPath& parent, std::string_view candidate);

// Decides the file and feeds its data to a writer, which finishes it and closes `notes`. True
// when the run must stop: it was cancelled while the file was fed, or the disk is full (then
// `ex.stopped()` says so); false otherwise, also after a skip or an entry error, which are
// reported through `notes`.
[[nodiscard]] bool write_file(ExtractCtx& ex, Notes notes, const Entry& entry, const RelPath& parent,
                              std::string disk_name, std::string_view path_text, const DataSource& source);

}  // namespace core_ops::extract
