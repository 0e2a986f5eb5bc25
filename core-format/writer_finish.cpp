// Finishing an archive: the index, the trailer and the end of the stream in either layout.

#include <zstd.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "core-crypto/hash.hpp"
#include "core-crypto/sodium.hpp"
#include "core-format/fixed.hpp"
#include "core-format/trailer.hpp"
#include "core-format/writer.hpp"
#include "core-format/writer_state.hpp"
#include "sys/checked.hpp"

namespace core_format::writer {

namespace {

using sys::checked::saturating_add;
using sys::checked::saturating_sub;

// Bounds the re-encodings in settle_trailer: with the first encoding that makes eleven tries at
// most before finishing fails instead of looping.
constexpr int kCountRetries = 10;

template <class T>
using WriteResult = sys::Result<T, WriteError>;

// The index in the form that goes into the stream. `stored` is the bare zstd frame, or its sealed
// pieces joined in order when the archive is encrypted; `plain_len` and `root_hash` describe the
// bytes before compression, and `nonce` is set only when encrypted.
struct StoredIndex {
  ByteVec stored;
  std::uint64_t plain_len = 0;
  index::Hash root_hash{};
  std::optional<index::Nonce> nonce;
};

// The nonce travels apart from `bytes`: finish_normal puts it in the end record, finish_hidden in
// the slot.
struct EncodedTrailer {
  ByteVec bytes;
  std::array<std::uint8_t, fixed::kTrailerNonceLen> nonce{};  // zeros when stored plain
};

// One zstd frame with the parameters of a data chunk, from a context of its own.
WriteResult<ByteVec> compress_index(std::span<const std::uint8_t> plain, int level, unsigned window_log) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!context) return sys::fail(WriteError::volume(IoError::other("zstd: немає контексту стиснення")));
  // The content size goes into the frame, which works because ZSTD_compress2 gets the whole input
  // in one call. A value zstd does not accept fails in the loop below, before any compression.
  const std::pair<ZSTD_cParameter, int> params[] = {{ZSTD_c_compressionLevel, level},
                                                     {ZSTD_c_windowLog, static_cast<int>(window_log)},
                                                     {ZSTD_c_contentSizeFlag, 1},
                                                     {ZSTD_c_checksumFlag, 0},
                                                     {ZSTD_c_dictIDFlag, 0}};
  for (const auto& [param, value] : params) {
    const std::size_t set = ZSTD_CCtx_setParameter(context.get(), param, value);
    if (ZSTD_isError(set)) return sys::fail(WriteError::volume(IoError::other(ZSTD_getErrorName(set))));
  }
  // The room for the worst case is left uninitialised: zero-filling it (and faulting in every
  // page of it) cost more than copying out the far shorter frame.
  const std::size_t room = ZSTD_compressBound(plain.size());
  const auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  const std::size_t n = ZSTD_compress2(context.get(), scratch.get(), room, plain.data(), plain.size());
  if (ZSTD_isError(n)) return sys::fail(WriteError::volume(IoError::other(ZSTD_getErrorName(n))));
  // Only the `n` bytes written are copied; the rest of the scratch buffer was never initialised
  // and must not be read.
  return ByteVec(scratch.get(), scratch.get() + n);
}

// Encodes the index, hashes it, compresses it and, in an encrypted archive, seals it piece by
// piece under a key of its own. Nothing is written here, so a failure leaves the stream as it was.
WriteResult<StoredIndex> build_index(WriterState& s) {
  // Every chunk is written by now, so every entry is complete; one that is not is a fault here.
  if (!s.index.all_complete()) return sys::fail(WriteError::registry("індекс має незавершений запис"));
  auto plain = s.index.finish(s.next_entry_id);
  if (!plain) return sys::fail(WriteError::tlv(std::move(plain).error()));
  // Checked on the uncompressed size, before time goes into hashing and compressing.
  if (plain->size() > s.spec.limits.index_plain_max) {
    return sys::fail(WriteError::limit("index_plain_max", plain->size(), s.spec.limits.index_plain_max));
  }
  StoredIndex index;
  index.plain_len = plain->size();
  index.root_hash = core_crypto::hash::hash(*plain);
  auto compressed = compress_index(*plain, s.mode.zstd_level, s.chunk_size_log2);
  if (!compressed) return sys::fail(std::move(compressed).error());
  if (!s.encrypted()) {
    index.stored = std::move(*compressed);
    return index;
  }
  // The index gets a fresh nonce, and its key is derived from that nonce and `mk`. The nonce has
  // to reach the trailer, since the key cannot be derived again without it.
  auto nonce = s.suite.new_entry_nonce();
  if (!nonce) return sys::fail(WriteError::crypto(std::move(nonce).error()));
  // The copy below fills a fixed-size array, so a longer nonce would run past its end and a
  // shorter one would leave part of it unset.
  if (nonce->size() != index::Nonce{}.size()) return sys::fail(WriteError::registry("довжина nonce індексу не 16 Б"));
  index.nonce.emplace();
  std::copy(nonce->begin(), nonce->end(), index.nonce->begin());
  auto key = s.suite.entry_key(s.subkeys->mk, *nonce);
  if (!key) return sys::fail(WriteError::crypto(std::move(key).error()));
  const std::span<const std::uint8_t> all(*compressed);
  // Rounds up. With a chunk size of 65536, a frame of 150000 bytes gives 215535 / 65536 = 3
  // pieces, of 65536, 65536 and 18928 bytes. A zstd frame is never empty, so there is at least one
  // piece.
  const std::uint64_t pieces = (all.size() + s.chunk_size - 1) / s.chunk_size;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    const std::size_t from = static_cast<std::size_t>(i * s.chunk_size);
    const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(s.chunk_size), all.size() - from);
    const auto piece_bytes = all.subspan(from, len);
    // Sealing works on this copy in place: what the call leaves in `piece` is what gets appended
    // to `stored`.
    ByteVec piece(piece_bytes.begin(), piece_bytes.end());
    // The reference carries the piece's number and a flag that is 1 for the last piece alone, so
    // both must follow the order in which the pieces are appended.
    const core_crypto::ChunkRef ref{s.archive_id, s.registry.format().index_id, i,
                                    static_cast<std::uint8_t>(i + 1 == pieces), 0};
    if (auto sealed = s.suite.seal_chunk(*key, ref, piece); !sealed) {
      return sys::fail(WriteError::crypto(std::move(sealed).error()));
    }
    index.stored.insert(index.stored.end(), piece.begin(), piece.end());
  }
  return index;
}

WriteResult<EncodedTrailer> encode_trailer(const WriterState& s, const Trailer& trailer) {
  EncodedTrailer out;
  if (!s.encrypted()) {
    auto plain = trailer.encode(trailer::Form::Plain, s.spec);
    if (!plain) return sys::fail(WriteError::tlv(std::move(plain).error()));
    out.bytes = std::move(*plain);
  } else {
    auto plain = trailer.encode(trailer::Form::Sealed, s.spec);
    if (!plain) return sys::fail(WriteError::tlv(std::move(plain).error()));
    auto sealed = s.suite.seal_trailer(s.subkeys->mk, s.archive_id, *plain);
    if (!sealed) return sys::fail(WriteError::crypto(std::move(sealed).error()));
    out.bytes = std::move(sealed->sealed);
    std::copy(sealed->nonce.begin(), sealed->nonce.end(), out.nonce.begin());
  }
  // The limit applies to the bytes as stored, so for an encrypted archive to the sealed form.
  if (out.bytes.size() > s.spec.limits.header_max) {
    return sys::fail(WriteError::limit("header_max", out.bytes.size(), s.spec.limits.header_max));
  }
  // Both layouts record this length in a 32-bit field, and the casts there rely on this check.
  if (out.bytes.size() >= kU32Limit) return sys::fail(WriteError::settings("Trailer завеликий"));
  return out;
}

// How many volume files the set ends with when `pending` more stream bytes follow.
std::uint64_t volume_count(const volume::VolumeSink& sink, std::uint64_t pending) {
  // Without a slice length the stream is never split, whatever follows.
  const auto slice = sink.slice_len();
  if (!slice) return 1;
  const std::uint64_t opened = sink.volumes_opened();
  // Counts from the start of the current volume. With a slice of 1000, 2 volumes opened, 700 bytes
  // in the second and 2500 pending: x = 3200, over = 2200, extra = 3, so the set ends with 5
  // volumes. A volume filled exactly gives over = 0 and opens no further one.
  const std::uint64_t x = opened == 0 ? pending : saturating_add(sink.slice_written(), pending);
  const std::uint64_t over = saturating_sub(x, *slice);
  const std::uint64_t extra = over / *slice + (over % *slice != 0 ? 1 : 0);
  return saturating_add(std::max<std::uint64_t>(opened, 1), extra);
}

// The trailer states the number of volumes, which its own length (and whatever follows it)
// decides: encode, see how many volumes that gives, and encode again until both agree.
template <class Pending>
WriteResult<EncodedTrailer> settle_trailer(const WriterState& s, Trailer& trailer, Pending pending_after) {
  // The first guess assumes nothing more is written. If the trailer then spills from volume 2 into
  // a third, the count becomes 3 and the trailer is encoded again, which may change its length and
  // so the count.
  trailer.volume_count = volume_count(s.sink, 0);
  auto encoded = encode_trailer(s, trailer);
  for (int tries = 0; encoded; ++tries) {
    // `pending_after` turns the trailer's length into all bytes still to come from the current
    // position, the trailer included.
    const std::uint64_t count = volume_count(s.sink, pending_after(encoded->bytes.size()));
    if (count == trailer.volume_count) return encoded;
    if (tries == kCountRetries) return sys::fail(WriteError::settings("кількість томів не збігається"));
    trailer.volume_count = count;
    encoded = encode_trailer(s, trailer);
  }
  return encoded;
}

// Fills the stream with random bytes up to position `until`, at most one chunk at a time to bound
// the buffer. Writes nothing when the position is already there.
WriteResult<void> write_random(WriterState& s, std::uint64_t until) {
  ByteVec noise;
  while (s.sink.position() < until) {
    const auto n = static_cast<std::size_t>(std::min(s.chunk_size, until - s.sink.position()));
    noise.resize(n);
    if (auto filled = core_crypto::sodium::random_fill(noise); !filled) {
      return sys::fail(WriteError::crypto(std::move(filled).error()));
    }
    if (auto written = s.write(noise); !written) return written;
  }
  return {};
}

WriteResult<std::uint64_t> finish_normal(WriterState& s, Trailer& trailer) {
  // The end record counts as pending too, because it alone can push the stream into another
  // volume.
  auto encoded = settle_trailer(s, trailer, [](std::uint64_t len) { return len + fixed::kEndLen; });
  if (!encoded) return sys::fail(std::move(encoded).error());
  if (auto written = s.write(encoded->bytes); !written) return sys::fail(std::move(written).error());
  const fixed::End end{static_cast<std::uint32_t>(encoded->bytes.size()), encoded->nonce};
  const auto end_bytes = end.encode();
  if (auto written = s.write(end_bytes); !written) return sys::fail(std::move(written).error());
  return s.sink.position();
}

// Writes the trailer, then the head at the stream's start, then recovery data if there is any,
// then the padding. The head has to wait because its slot holds the trailer's offset, length and
// nonce.
WriteResult<std::uint64_t> finish_hidden(WriterState& s, Trailer& trailer) {
  const std::uint64_t trailer_off = s.sink.position();
  std::uint64_t rec = 0;
  std::uint64_t padded = 0;
  const auto& padding = s.registry.defaults().padding;
  // `rec` and `padded` keep the values of the last call, which is the one for the encoding
  // returned. For example, with the trailer at 1000000, a length of 500 and 20000 bytes of
  // recovery, a padded length of 1048576 leaves 48576 bytes pending.
  auto encoded = settle_trailer(s, trailer, [&](std::uint64_t len) {
    const std::uint64_t covered = saturating_add(trailer_off, len);
    rec = s.sink.recovery_len(covered);
    padded = padding.padded_len(saturating_add(covered, rec));
    return saturating_sub(padded, trailer_off);
  });
  if (!encoded) return sys::fail(std::move(encoded).error());
  if (auto written = s.write(encoded->bytes); !written) return sys::fail(std::move(written).error());
  const std::uint64_t trailer_end = s.sink.position();

  const auto& format = s.registry.format();
  const HiddenState& hidden = *s.hidden;
  core_crypto::HiddenSlot slot;
  slot.fmk = s.fmk->bytes();
  slot.required_features = s.required_features;
  slot.header_off = hidden.header_off;
  slot.header_nonce = hidden.header_nonce;
  slot.trailer_off = trailer_off;
  slot.trailer_nonce = encoded->nonce;
  // Offset 0 goes with length 0 when there is no recovery data.
  slot.recovery_off = rec > 0 ? trailer_end : 0;
  slot.recovery_len = rec;
  slot.header_len = hidden.header_len;
  slot.trailer_len = static_cast<std::uint32_t>(encoded->bytes.size());
  slot.major = format.major;
  slot.minor = format.minor;
  auto tables = s.suite.hidden_tables(hidden.profile);
  if (!tables) return sys::fail(WriteError::crypto(std::move(tables).error()));
  if (auto added = tables->add(*s.password, slot); !added) {
    return sys::fail(WriteError::crypto(std::move(added).error()));
  }
  auto head = std::move(*tables).finish();
  if (!head) return sys::fail(WriteError::crypto(std::move(head).error()));
  // This replaces bytes at offset 0 and does not append, so the recovery data and padding still
  // follow the trailer.
  if (auto patched = s.sink.overwrite_at(0, *head); !patched) {
    s.poisoned = true;
    return sys::fail(WriteError::volume(std::move(patched).error()));
  }
  // Must come after the head is in place and directly at `trailer_end`, the offset the slot
  // already states.
  if (rec > 0) {
    const recovery::Protection keys{s.suite, s.subkeys->rk, s.subkeys->pk};
    auto written = s.sink.write_stream_recovery(trailer_end, &keys);
    if (!written) return sys::fail(std::move(written).error());
  }
  // Recovery data counts towards `padded`, so the noise fills only what is left.
  if (auto noise = write_random(s, padded); !noise) return sys::fail(std::move(noise).error());
  return s.sink.position();
}

}  // namespace

sys::Result<WriteSummary, WriteError> ArchiveWriter::finish() && {
  // Taken out so that keys, entries and sink go away on every path out of here.
  const std::unique_ptr<WriterState> owned = std::move(state_);
  WriterState& s = *owned;
  if (s.poisoned) return sys::fail(WriteError::poisoned());
  // Chunks still in flight have to be written first: their entries are incomplete until then, and
  // build_index refuses such an index.
  if (auto rest = s.write_prepared(WriterState::Drain::All); !rest) {
    // Only an error of kind Write carries a WriteError to pass on; any other kind is reported as a
    // poisoned writer.
    return sys::fail(rest.error().kind() == EntryError::Kind::Write ? rest.error().write_error()
                                                                     : WriteError::poisoned());
  }
  s.pipeline.reset();
  auto index = build_index(s);
  if (!index) return sys::fail(std::move(index).error());

  Trailer trailer;
  trailer.index_off = s.sink.position();
  if (auto written = s.write(index->stored); !written) return sys::fail(std::move(written).error());
  // The copy is the same bytes, not sealed anew, so one length, nonce and hash in the trailer
  // serve both.
  if (s.index_copy) {
    trailer.index_copy_off = s.sink.position();
    if (auto written = s.write(index->stored); !written) return sys::fail(std::move(written).error());
  }
  trailer.index_stored_len = index->stored.size();
  trailer.index_plain_len = index->plain_len;
  trailer.root_hash = index->root_hash;
  // Start and length, not start and end: data from 4096 with the index at 10000 gives {4096,
  // 5904}.
  trailer.data_region = std::pair{s.data_start, trailer.index_off - s.data_start};
  trailer.index_nonce = index->nonce;
  // Taken over the stored bytes, unlike `root_hash`, so it can be checked without decrypting or
  // decompressing.
  trailer.index_stored_hash = core_crypto::hash::hash(index->stored);

  auto stream_len = s.hidden ? finish_hidden(s, trailer) : finish_normal(s, trailer);
  if (!stream_len) return sys::fail(std::move(stream_len).error());
  // The totals come from closing the sink, so this follows the last write; `stream_len` was taken
  // before it.
  auto totals = std::move(s.sink).finish();
  if (!totals) return sys::fail(WriteError::volume(std::move(totals).error()));

  WriteSummary summary;
  summary.archive_id = s.archive_id;
  summary.stream_len = *stream_len;
  summary.bytes_out = totals->bytes_out;
  summary.entries = s.index.count();
  summary.index_plain_len = index->plain_len;
  summary.index_stored_len = index->stored.size();
  summary.volumes = totals->volumes;
  return summary;
}

}  // namespace core_format::writer
