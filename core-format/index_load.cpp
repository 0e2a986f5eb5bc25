#include "core-format/index_load.hpp"

#include <zstd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "core-crypto/hash.hpp"
#include "core-format/index_frame.hpp"
#include "sys/checked.hpp"
#include "sys/fill_later.hpp"
#include "sys/huge_pages.hpp"
#include "sys/prefault.hpp"

namespace core_format {

sys::Result<std::vector<std::uint8_t>, FormatError> read_region(const ReadAt& stream, std::uint64_t offset,
                                                                std::uint64_t len, std::uint64_t limit,
                                                                Region region) {
  auto bytes = read_vec(stream, offset, len, limit);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind()) {
    case IoError::Kind::InvalidData: return sys::fail(FormatError::limit("довжина", len, limit));
    case IoError::Kind::UnexpectedEof: return sys::fail(FormatError::invalid(region, "поза межами потоку"));
    case IoError::Kind::Os:
    case IoError::Kind::Other: break;
  }
  return sys::fail(FormatError::io(std::move(bytes).error()));
}

}  // namespace core_format

namespace core_format::index_load {

namespace {

using ByteVec = std::vector<std::uint8_t>;
using PlainBytes = std::vector<std::uint8_t, sys::FillLaterAllocator<std::uint8_t>>;
using core_crypto::suite::ChunkRef;
namespace checked = sys::checked;

constexpr std::uint64_t kTagLen = 16;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

sys::Unexpected<OpenError> damaged(std::string message, Region region = Region::Index) {
  return sys::fail(OpenError::format(FormatError::invalid(region, std::move(message))));
}

sys::Unexpected<OpenError> check_failed() { return sys::fail(OpenError::format(FormatError::check(Region::Index))); }

using sys::checked::ceil_div;

// The most stored bytes an index within the limit can take: its compressed bound plus one tag
// per piece.
std::uint64_t stored_limit(std::uint64_t plain_max, std::uint64_t chunk_size) {
  const std::uint64_t bound = plain_max > std::numeric_limits<std::size_t>::max() / 2
                                  ? kMax
                                  : ZSTD_compressBound(static_cast<std::size_t>(plain_max));
  const std::uint64_t pieces = ceil_div(bound, chunk_size);
  const std::uint64_t tag_room = pieces >> 60 != 0 ? kMax : checked::saturating_mul(pieces, kTagLen);
  return checked::saturating_add(bound, tag_room);
}

// The compressed index out of its sealed pieces, opened in the stored bytes' own buffer: each
// opened piece is shorter than its sealed form, so it moves down over bytes already read; the
// frame then costs no second buffer beside the stored bytes.
sys::Result<ByteVec, OpenError> open_pieces(const IndexSource& source, ByteVec stored) {
  if (!source.trailer.index_nonce) return damaged("немає index_nonce", Region::Trailer);
  const std::uint64_t chunk_size = source.context.geometry.chunk_size();
  const std::uint64_t total = stored.size();
  const std::uint64_t pieces = ceil_div(total, chunk_size + kTagLen);
  if (total <= kTagLen * pieces || ceil_div(total - kTagLen * pieces, chunk_size) != pieces) {
    return damaged("index_stored_len");
  }
  auto key = source.suite.entry_key(source.keys->mk, *source.trailer.index_nonce);
  if (!key) return sys::fail(OpenError::from_crypto(std::move(key).error()));
  ByteVec piece;
  std::uint64_t at = 0;
  std::size_t opened = 0;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    const std::uint64_t len = std::min(chunk_size + kTagLen, total - at);
    piece.assign(stored.begin() + static_cast<std::ptrdiff_t>(at), stored.begin() + static_cast<std::ptrdiff_t>(at + len));
    const ChunkRef ref{source.archive_id, index::kIndexId, i, static_cast<std::uint8_t>(i + 1 == pieces), 0};
    if (!source.suite.open_chunk(*key, ref, piece)) return check_failed();
    std::copy(piece.begin(), piece.end(), stored.begin() + static_cast<std::ptrdiff_t>(opened));
    opened += piece.size();
    at += len;
  }
  stored.resize(opened);
  return stored;
}

// The plain index out of one zstd frame whose window is at most one chunk.
sys::Result<PlainBytes, OpenError> decompress(const ByteVec& compressed, std::uint64_t plain_len, std::uint8_t log2) {
  auto frame = index::FrameReader::open(compressed, plain_len, log2);
  if (!frame) return sys::fail(OpenError::format(std::move(frame).error()));
  // Room for the declared length, up to a ratio the stored bytes make believable, so a false
  // declared length costs no memory up front; beyond it, grown as output arrives. The bytes are
  // not cleared first: fresh pages are costly to touch, and the decoder overwrites them once.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  constexpr std::uint64_t kBelievableRatio = 64;
  constexpr std::uint64_t kLikelyRatio = 8;
  PlainBytes plain;
  plain.reserve(static_cast<std::size_t>(
      std::min(plain_len, checked::saturating_mul(std::uint64_t{compressed.size()}, kBelievableRatio)) + 1));
  sys::advise_huge_pages(plain.data(), plain.capacity());
  // Faulted in up front only as far as the stored bytes make likely: the declared length is the
  // archive's word, and the room is filled in one call (the decoder writes straight into it when
  // it can hold the whole frame), so it cannot be faulted in as the output arrives.
  sys::prefault(plain.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(
                    plain.capacity(), checked::saturating_mul(std::uint64_t{compressed.size()}, kLikelyRatio))));
  while (true) {
    const std::size_t before = plain.size();
    const std::size_t room = plain.capacity() - before;
    plain.resize(before + (room == 0 ? kStep : room));
    auto got = frame->read(std::span<std::uint8_t>(plain).subspan(before));
    if (!got) return sys::fail(OpenError::format(std::move(got).error()));
    plain.resize(before + *got);
    if (*got == 0) return plain;
  }
}

// Whether the frame decompresses to plain bytes with the index's hash, without holding them.
sys::Result<bool, OpenError> plain_matches(const ByteVec& compressed, std::uint64_t plain_len, std::uint8_t log2,
                                           const core_crypto::hash::Digest& root_hash) {
  auto frame = index::FrameReader::open(compressed, plain_len, log2);
  if (!frame) return sys::fail(OpenError::format(std::move(frame).error()));
  core_crypto::hash::Hasher hasher;
  ByteVec piece(std::size_t{1} << 20);
  while (true) {
    auto got = frame->read(piece);
    if (!got) return sys::fail(OpenError::format(std::move(got).error()));
    if (*got == 0) break;
    hasher.update(std::span<const std::uint8_t>(piece).first(*got));
  }
  return hasher.finalize() == root_hash;
}

}  // namespace

namespace {

// The compressed index stored at `offset`: its stored hash checked, its seals opened.
sys::Result<ByteVec, OpenError> fetch_frame(const IndexSource& source, std::uint64_t offset) {
  const Trailer& trailer = source.trailer;
  const std::uint64_t plain_max = source.context.spec->limits.index_plain_max;
  if (trailer.index_plain_len > plain_max) {
    return sys::fail(OpenError::format(FormatError::limit("index_plain_max", trailer.index_plain_len, plain_max)));
  }
  const std::uint64_t chunk_size = source.context.geometry.chunk_size();
  const std::uint64_t read_limit = stored_limit(plain_max, chunk_size);
  const auto stored_end = checked::add(offset, trailer.index_stored_len);
  if (!stored_end || *stored_end > source.end) return damaged("індекс поза потоком");
  auto stored = read_region(source.stream, offset, trailer.index_stored_len, read_limit, Region::Index);
  if (!stored) return sys::fail(OpenError::format(std::move(stored).error()));
  if (trailer.index_stored_hash && core_crypto::hash::hash(*stored) != *trailer.index_stored_hash) {
    return check_failed();
  }
  if (source.keys == nullptr) return std::move(*stored);
  return open_pieces(source, std::move(*stored));
}

// The plain index stored at `offset`, found sound as a whole: nothing is decoded from bytes whose
// hash has not been checked.
sys::Result<PlainBytes, OpenError> fetch_sound_plain(const IndexSource& source, std::uint64_t offset) {
  auto compressed = fetch_frame(source, offset);
  if (!compressed) return sys::fail(std::move(compressed).error());
  auto plain = decompress(*compressed, source.trailer.index_plain_len, source.context.geometry.log2());
  if (!plain) return sys::fail(std::move(plain).error());
  if (core_crypto::hash::hash(*plain) != source.trailer.root_hash) return check_failed();
  return std::move(*plain);
}

// The index kept as its frame: decompressed once to check its hash, then again to check its
// records, so its plain bytes are never held whole. Keeping the checked frame rather than
// reading it again from the archive for each walk means no entry is ever decoded from bytes
// other than those whose hash was checked.
sys::Result<index::PlainIndex, OpenError> fetch_plain_index(const IndexSource& source, std::uint64_t offset) {
  auto compressed = fetch_frame(source, offset);
  if (!compressed) return sys::fail(std::move(compressed).error());
  const std::uint64_t plain_len = source.trailer.index_plain_len;
  auto sound = plain_matches(*compressed, plain_len, source.context.geometry.log2(), source.trailer.root_hash);
  if (!sound) return sys::fail(std::move(sound).error());
  if (!*sound) return check_failed();
  auto decoded = index::PlainIndex::decode(std::move(*compressed), plain_len, source.context);
  if (!decoded) return sys::fail(OpenError::from_reading(std::move(decoded).error()));
  return std::move(*decoded);
}

// The index at index_off, else its copy; with the copy, the first failure's text.
template <class Load>
auto fetch_index_or_copy(const IndexSource& source, Load load)
    -> sys::Result<std::pair<typename decltype(load(source, 0))::value_type, std::optional<std::string>>, OpenError> {
  auto primary = load(source, source.trailer.index_off);
  if (primary) return std::pair{std::move(*primary), std::optional<std::string>()};
  const auto& copy_off = source.trailer.index_copy_off;
  if (!copy_off || *copy_off < source.trailer.index_off) return sys::fail(std::move(primary).error());
  auto copy = load(source, *copy_off);
  if (!copy) return sys::fail(std::move(primary).error());
  return std::pair{std::move(*copy), std::optional<std::string>(primary.error().display())};
}

}  // namespace

sys::Result<index::Index, OpenError> load_index(const IndexSource& source, std::uint64_t offset) {
  auto plain = fetch_sound_plain(source, offset);
  if (!plain) return sys::fail(std::move(plain).error());
  auto decoded = index::decode_index(*plain, source.context);
  if (!decoded) return sys::fail(OpenError::from_reading(std::move(decoded).error()));
  return std::move(*decoded);
}

sys::Result<LoadedIndex, OpenError> load_index_or_copy(const IndexSource& source, index::IndexForm form) {
  LoadedIndex loaded;
  if (form == index::IndexForm::Plain) {
    auto either = fetch_index_or_copy(source, fetch_plain_index);
    if (!either) return sys::fail(std::move(either).error());
    loaded.plain.emplace(std::move(either->first));
    loaded.primary_failure = std::move(either->second);
    return loaded;
  }
  auto either = fetch_index_or_copy(source, load_index);
  if (!either) return sys::fail(std::move(either).error());
  loaded.index = std::move(either->first);
  loaded.primary_failure = std::move(either->second);
  return loaded;
}

}  // namespace core_format::index_load
