#include "core-format/index_load.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, for the window size of the frame
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "core-crypto/hash.hpp"
#include "sys/checked.hpp"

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

// The compressed index out of its sealed pieces.
sys::Result<ByteVec, OpenError> open_pieces(const IndexSource& source, const ByteVec& stored) {
  if (!source.trailer.index_nonce) return damaged("немає index_nonce", Region::Trailer);
  const std::uint64_t chunk_size = source.context.geometry.chunk_size();
  const std::uint64_t total = stored.size();
  const std::uint64_t pieces = ceil_div(total, chunk_size + kTagLen);
  if (total <= kTagLen * pieces || ceil_div(total - kTagLen * pieces, chunk_size) != pieces) {
    return damaged("index_stored_len");
  }
  auto key = source.suite.entry_key(source.keys->mk, *source.trailer.index_nonce);
  if (!key) return sys::fail(OpenError::from_crypto(std::move(key).error()));
  ByteVec compressed;
  compressed.reserve(static_cast<std::size_t>(total - kTagLen * pieces));
  ByteVec piece;
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    const std::uint64_t len = std::min(chunk_size + kTagLen, total - at);
    piece.assign(stored.begin() + static_cast<std::ptrdiff_t>(at), stored.begin() + static_cast<std::ptrdiff_t>(at + len));
    const ChunkRef ref{source.archive_id, index::kIndexId, i, static_cast<std::uint8_t>(i + 1 == pieces), 0};
    if (!source.suite.open_chunk(*key, ref, piece)) return check_failed();
    compressed.insert(compressed.end(), piece.begin(), piece.end());
    at += len;
  }
  return compressed;
}

struct DctxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// The plain index out of one zstd frame whose window is at most one chunk.
sys::Result<ByteVec, OpenError> decompress(const ByteVec& compressed, std::uint64_t plain_len, std::uint8_t log2) {
  const std::size_t frame_len = ZSTD_findFrameCompressedSize(compressed.data(), compressed.size());
  if (ZSTD_isError(frame_len) != 0 || frame_len != compressed.size()) return damaged("кадр zstd індексу пошкоджено");
  const unsigned long long content = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR || content != plain_len) {
    return damaged("розмір вмісту кадру ≠ index_plain_len");
  }
  std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
  if (!ctx) return damaged("декодер zstd");
  if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, log2)) != 0) return damaged("вікно zstd");
  // The decoder does not hold every frame to that limit: check the declared window too.
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, compressed.data(), compressed.size()) != 0 ||
      header.windowSize > (std::uint64_t{1} << log2)) {
    return damaged("кадр zstd індексу пошкоджено");
  }
  // Grown as output arrives, so a false declared length costs no memory up front.
  const std::uint64_t cap = checked::saturating_add(plain_len, std::uint64_t{1});
  constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
  ByteVec plain;
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  while (true) {
    const std::uint64_t room = std::min(kStep, cap - plain.size());
    if (room == 0) break;
    const std::size_t before = plain.size();
    plain.resize(before + static_cast<std::size_t>(room));
    ZSTD_outBuffer out{plain.data() + before, static_cast<std::size_t>(room), 0};
    const std::size_t rc = ZSTD_decompressStream(ctx.get(), &out, &in);
    plain.resize(before + out.pos);
    if (ZSTD_isError(rc) != 0) return damaged("кадр zstd індексу пошкоджено");
    if (rc == 0) break;
    if (out.pos == 0 && in.pos == in.size) return damaged("кадр zstd індексу пошкоджено");
  }
  if (plain.size() != plain_len) return damaged("розмір індексу ≠ index_plain_len");
  return plain;
}

}  // namespace

namespace {

// The plain index stored at `offset`, found sound as a whole: nothing is decoded from bytes whose
// hash has not been checked.
sys::Result<ByteVec, OpenError> fetch_sound_plain(const IndexSource& source, std::uint64_t offset) {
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
  ByteVec compressed;
  if (source.keys != nullptr) {
    auto opened = open_pieces(source, *stored);
    if (!opened) return sys::fail(std::move(opened).error());
    compressed = std::move(*opened);
  } else {
    compressed = std::move(*stored);
  }
  auto plain = decompress(compressed, trailer.index_plain_len, source.context.geometry.log2());
  if (!plain) return sys::fail(std::move(plain).error());
  if (core_crypto::hash::hash(*plain) != trailer.root_hash) return check_failed();
  return std::move(*plain);
}

sys::Result<index::PlainIndex, OpenError> fetch_plain_index(const IndexSource& source, std::uint64_t offset) {
  auto plain = fetch_sound_plain(source, offset);
  if (!plain) return sys::fail(std::move(plain).error());
  auto decoded = index::PlainIndex::decode(std::move(*plain), source.context);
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
