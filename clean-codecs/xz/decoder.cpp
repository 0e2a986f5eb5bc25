/*
 * Decodes .xz data as a state machine: decode loops over seq_, and each state either completes and
 * sets the next one, pauses for input or output space, or fails. Parts of known length are
 * gathered in field_, which expect_field must size before collect fills it, so they may be split
 * anywhere between calls. Sizes measured as blocks end go into block_totals_, which the index must
 * reproduce before the footer is read.
 */
#include "clean-codecs/xz/decoder.hpp"

#include <algorithm>
#include <cstring>

#include "clean-codecs/xz/crc.hpp"
#include "sys/checked.hpp"

namespace clean_codecs::xz {

namespace {

constexpr std::size_t kStreamHeaderSize = 12;
constexpr std::size_t kFooterSize = 12;
constexpr std::array<std::uint8_t, 6> kMagic{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
// Bits 2 to 5 of the block flags. Bits 0 and 1 hold the filter count minus one, and the top two
// announce the optional sizes.
constexpr std::uint8_t kReservedBlockFlags = 0x3C;
constexpr std::uint8_t kHasCompressedSize = 0x40;
constexpr std::uint8_t kHasUncompressedSize = 0x80;
constexpr std::size_t kVliMaxBytes = 9;
// Nine bytes of seven bits hold 63 bits, so a size from 2^63 up could not be written as an index
// record.
constexpr std::uint64_t kUnpaddedLimit = std::uint64_t{1} << 63;
// The CRC32 of the index indicator byte, 0x00, where every index check starts.
constexpr std::uint32_t kIndexCrcStart = 0xD202EF8D;

template <class T>
T read_le(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

template <class T>
std::array<std::uint8_t, sizeof(T)> to_le(T value) {
  std::array<std::uint8_t, sizeof(T)> out{};
  for (auto& b : out) {
    b = static_cast<std::uint8_t>(value);
    value = static_cast<T>(value >> 8);
  }
  return out;
}

CodecFailure data() { return CodecFailure::data(); }

}  // namespace

// Each byte adds seven bits above those already read: AC 02 gives 0x2C + (2 << 7) = 44 + 256 =
// 300.
Result<std::optional<std::uint64_t>> VliReader::feed(std::uint8_t byte) {
  value_ |= std::uint64_t{byte & 0x7Fu} << (7 * count_);
  ++count_;
  if ((byte & 0x80) != 0) {
    if (count_ == kVliMaxBytes) return sys::fail(data());
    return std::optional<std::uint64_t>();
  }
  // A lone 0x00 is the value zero, but 80 00 is a longer form of it and is refused.
  if (byte == 0 && count_ > 1) return sys::fail(data());
  // Copied out before the reset, which readies the reader for the next integer.
  const std::uint64_t v = value_;
  *this = VliReader();
  return std::optional<std::uint64_t>(v);
}

Result<std::uint64_t> read_vli(InBytes bytes, std::size_t& pos) {
  VliReader reader;
  while (pos < bytes.size()) {
    auto r = reader.feed(bytes[pos++]);
    if (!r) return sys::fail(r.error());
    if (*r) return **r;
  }
  return sys::fail(CodecFailure::options());
}

CheckKind check_kind(std::uint8_t id) {
  switch (id) {
    case 0: return CheckKind::None;
    case 1: return CheckKind::Crc32;
    case 4: return CheckKind::Crc64;
    case 10: return CheckKind::Sha256;
    default: return CheckKind::Unsupported;
  }
}

// Ids 1 to 15 form groups of three with doubling sizes: 1 to 3 take 4 bytes, 4 to 6 take 8, and id
// 10 takes 4 << 3 = 32.
std::size_t check_size(std::uint8_t id) { return id == 0 ? 0 : std::size_t{4} << ((id - 1) / 3); }

// Both sums are tested for overflow before any member changes. The CRC makes order and single
// sizes count: records of 10 and 30 bytes have the same sum as two of 20, but not the same CRC.
Result<void> XzDecoder::Totals::add(std::uint64_t unpadded_size, std::uint64_t uncompressed_size) {
  const auto u = sys::checked::add(unpadded, unpadded_size);
  const auto c = sys::checked::add(uncompressed, uncompressed_size);
  if (!u || !c) return sys::fail(data());
  ++count;
  unpadded = *u;
  uncompressed = *c;
  crc = crc64(to_le(unpadded_size), crc);
  crc = crc64(to_le(uncompressed_size), crc);
  return {};
}

XzDecoder::XzDecoder(std::uint64_t mem_limit, bool concatenated, bool ignore_check)
    : mem_limit_(mem_limit), concatenated_(concatenated), ignore_check_(ignore_check) {
  expect_field(kStreamHeaderSize);
}

void XzDecoder::expect_field(std::size_t size) {
  field_need_ = size;
  field_have_ = 0;
}

// Progress stays in field_have_, so a later call resumes where the input ran out. A field of size
// zero is whole at once, which is how a block without a check passes.
bool XzDecoder::collect(InBytes in, std::size_t& pos) {
  const std::size_t take = std::min(field_need_ - field_have_, in.size() - pos);
  if (take > 0) std::memcpy(field_.data() + field_have_, in.data() + pos, take);
  field_have_ += take;
  pos += take;
  return field_have_ == field_need_;
}

Result<void> XzDecoder::parse_stream_header() {
  const std::uint8_t* h = field_.data();
  if (!std::equal(kMagic.begin(), kMagic.end(), h)) {
    // A wrong magic at the very start means the input is not .xz; after a good stream it means
    // damaged data.
    return sys::fail(first_stream_ ? CodecFailure::format() : data());
  }
  // The CRC comes before the flags are judged, so damage is reported as Data and an intact header
  // with unknown flags as Options.
  if (crc32(InBytes(h + 6, 2)) != read_le<std::uint32_t>(h + 8)) return sys::fail(data());
  // An id below 16 also keeps the check field within 64 bytes.
  if (h[6] != 0 || h[7] >= 16) return sys::fail(CodecFailure::options());
  stream_flags_ = {h[6], h[7]};
  check_id_ = h[7];
  check_kind_ = check_kind(check_id_);
  first_stream_ = false;
  block_totals_ = Totals();
  index_totals_ = Totals();
  seq_ = Seq::BlockOrIndex;
  return {};
}

Result<void> XzDecoder::parse_block_header() {
  // The field was sized from the header's first byte and is at least 8 bytes, so header[1] exists.
  // The last four bytes are the CRC and stay out of `header`, which keeps the reads below from
  // running into them.
  const std::size_t size = field_need_;
  const InBytes header(field_.data(), size - 4);
  if (crc32(header) != read_le<std::uint32_t>(field_.data() + size - 4)) return sys::fail(data());
  const std::uint8_t flags = header[1];
  if ((flags & kReservedBlockFlags) != 0) return sys::fail(CodecFailure::options());

  std::size_t pos = 2;
  std::optional<std::uint64_t> compressed_size;
  std::optional<std::uint64_t> uncompressed_size;
  if ((flags & kHasCompressedSize) != 0) {
    auto v = read_vli(header, pos);
    if (!v) return sys::fail(v.error());
    // A block holds at least some compressed data, so zero is an error here, while an uncompressed
    // size of zero is a valid empty block.
    if (*v == 0) return sys::fail(data());
    compressed_size = *v;
  }
  if ((flags & kHasUncompressedSize) != 0) {
    auto v = read_vli(header, pos);
    if (!v) return sys::fail(v.error());
    uncompressed_size = *v;
  }

  chain::FilterList filters;
  const std::size_t count = (flags & 0x03u) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    auto id = read_vli(header, pos);
    if (!id) return sys::fail(id.error());
    auto props_size = read_vli(header, pos);
    if (!props_size) return sys::fail(props_size.error());
    // Compared as 64-bit values before the narrowing cast, and before subspan, which must not be
    // given a length beyond the header.
    if (*props_size > header.size() - pos) return sys::fail(CodecFailure::options());
    const auto props_len = static_cast<std::size_t>(*props_size);
    auto spec = chain::FilterSpec::from_props(*id, header.subspan(pos, props_len));
    if (!spec) return sys::fail(CodecFailure::options());
    pos += props_len;
    filters.push_back(*spec);
  }
  // Whatever follows the last filter must be zero padding.
  if (std::any_of(header.begin() + static_cast<std::ptrdiff_t>(pos), header.end(),
                  [](std::uint8_t b) { return b != 0; })) {
    return sys::fail(CodecFailure::options());
  }

  auto chain = chain::Chain::create(filters, mem_limit_);
  if (!chain) return sys::fail(chain.error());

  // Left as monostate when the check is absent, unsupported or ignored; run_block_check then reads
  // the field without comparing it.
  Check check;
  if (!ignore_check_) {
    switch (check_kind_) {
      case CheckKind::Crc32: check = std::uint32_t{0}; break;
      case CheckKind::Crc64: check = std::uint64_t{0}; break;
      case CheckKind::Sha256: {
        auto hasher = core_crypto::sodium::Sha256::create();
        if (!hasher) return sys::fail(CodecFailure::options());
        check = *hasher;
        break;
      }
      case CheckKind::None:
      case CheckKind::Unsupported: break;
    }
  }
  block_.emplace(Block{std::move(*chain), compressed_size, uncompressed_size, std::move(check), size, 0, 0});
  seq_ = Seq::BlockData;
  return {};
}

// Calls the chain until the block ends or a call moves nothing. The check, the counters and both
// positions advance after each call, so a pause loses nothing.
Result<bool> XzDecoder::run_block(InBytes in, std::size_t& in_pos, OutBytes out, std::size_t& out_pos) {
  Block& b = *block_;
  for (;;) {
    InBytes avail = in.subspan(in_pos);
    if (b.compressed_size) {
      // Keeps the chain from reading into the padding: with 100 bytes declared, 90 consumed and 50
      // at hand, it is offered 10.
      avail = avail.first(static_cast<std::size_t>(std::min<std::uint64_t>(avail.size(), *b.compressed_size - b.consumed)));
    }
    const OutBytes space = out.subspan(out_pos);
    auto r = b.chain.decode(avail, space);
    if (!r) return sys::fail(r.error());
    const InBytes made(space.data(), r->produced);
    if (auto* c32 = std::get_if<std::uint32_t>(&b.check)) {
      *c32 = crc32(made, *c32);
    } else if (auto* c64 = std::get_if<std::uint64_t>(&b.check)) {
      *c64 = crc64(made, *c64);
    } else if (auto* sha = std::get_if<core_crypto::sodium::Sha256>(&b.check)) {
      sha->update(made);
    }
    b.consumed += r->consumed;
    b.produced += r->produced;
    in_pos += r->consumed;
    out_pos += r->produced;
    // Stops a block as soon as it exceeds its declared size instead of decoding on to its end.
    if (b.uncompressed_size && b.produced > *b.uncompressed_size) return sys::fail(data());
    if (b.compressed_size && b.consumed == *b.compressed_size) {
      if (r->ended) break;
      // All declared input is used but the chain has not ended. It may still hold output, so the
      // loop goes on while bytes come; no output despite free space means the block is cut short.
      if (r->produced == 0 && !space.empty()) return sys::fail(data());
    } else if (r->ended) {
      break;
    }
    if (r->consumed == 0 && r->produced == 0) return false;
  }
  if (auto ended = end_block(); !ended) return sys::fail(ended.error());
  return true;
}

// `b` refers into block_, so everything needed later is taken out before the reset, which destroys
// the chain and its counters.
Result<void> XzDecoder::end_block() {
  Block& b = *block_;
  if (b.compressed_size && *b.compressed_size != b.consumed) return sys::fail(data());
  if (b.uncompressed_size && *b.uncompressed_size != b.produced) return sys::fail(data());
  // The unpadded size is header, compressed data and check without the padding: 12 + 101 + 4 =
  // 117.
  auto unpadded = sys::checked::add(b.header_size, b.consumed);
  if (unpadded) unpadded = sys::checked::add<std::uint64_t>(*unpadded, check_size(check_id_));
  if (!unpadded || *unpadded >= kUnpaddedLimit) return sys::fail(data());
  // The header is a multiple of four, so the data alone decides the padding: 101 bytes need 3, and
  // 100 need none.
  padding_left_ = (4 - b.consumed % 4) % 4;
  ended_unpadded_ = *unpadded;
  ended_uncompressed_ = b.produced;
  ended_check_ = std::move(b.check);
  block_.reset();
  expect_field(check_size(check_id_));
  seq_ = Seq::BlockCheck;
  return {};
}

Result<bool> XzDecoder::run_block_check(InBytes in, std::size_t& pos) {
  // The count drops only after a byte has been read and accepted, so a call that resumes here
  // waits for the right number of zeros.
  for (; padding_left_ > 0; --padding_left_) {
    if (pos == in.size()) return false;
    if (in[pos++] != 0) return sys::fail(data());
  }
  if (!collect(in, pos)) return false;
  bool matches = true;
  if (const auto* c32 = std::get_if<std::uint32_t>(&ended_check_)) {
    matches = *c32 == read_le<std::uint32_t>(field_.data());
  } else if (const auto* c64 = std::get_if<std::uint64_t>(&ended_check_)) {
    matches = *c64 == read_le<std::uint64_t>(field_.data());
  } else if (auto* sha = std::get_if<core_crypto::sodium::Sha256>(&ended_check_)) {
    const auto digest = sha->finalize();
    matches = std::equal(digest.begin(), digest.end(), field_.begin());
  }
  ended_check_ = std::monostate();
  if (!matches) return sys::fail(CodecFailure::check());
  // A block joins the totals only once its check has passed or was skipped.
  if (auto added = block_totals_.add(ended_unpadded_, ended_uncompressed_); !added) return sys::fail(added.error());
  seq_ = Seq::BlockOrIndex;
  return true;
}

// The index is padded to a multiple of four, counted from its indicator byte. An empty index is 2
// bytes, indicator and count, and needs 2 zeros; one with 4 bytes goes straight to its CRC.
void XzDecoder::enter_index_padding() {
  index_seq_ = index_size_ % 4 == 0 ? IndexSeq::Crc : IndexSeq::Padding;
  if (index_seq_ == IndexSeq::Crc) expect_field(4);
}

Result<void> XzDecoder::index_byte(std::uint8_t byte) {
  // Done before the byte is interpreted, so padding counts towards the CRC and the size as well.
  // The CRC field itself does not pass through here.
  index_crc_ = crc32(InBytes(&byte, 1), index_crc_);
  ++index_size_;
  if (index_seq_ == IndexSeq::Padding) {
    if (byte != 0) return sys::fail(data());
    if (index_size_ % 4 == 0) enter_index_padding();
    return {};
  }
  auto value = index_vli_.feed(byte);
  if (!value) return sys::fail(value.error());
  if (!*value) return {};
  const std::uint64_t v = **value;
  switch (index_seq_) {
    case IndexSeq::Count:
      // Matching the count first limits the records read to the number of blocks seen.
      if (v != block_totals_.count) return sys::fail(data());
      records_left_ = v;
      if (v == 0) {
        enter_index_padding();
      } else {
        index_seq_ = IndexSeq::Unpadded;
      }
      return {};
    case IndexSeq::Unpadded:
      if (v == 0) return sys::fail(data());
      record_unpadded_ = v;
      index_seq_ = IndexSeq::Uncompressed;
      return {};
    case IndexSeq::Uncompressed:
      // The record is added when its second half arrives, in the same order as the blocks ended.
      if (auto added = index_totals_.add(record_unpadded_, v); !added) return added;
      if (--records_left_ == 0) {
        enter_index_padding();
      } else {
        index_seq_ = IndexSeq::Unpadded;
      }
      return {};
    case IndexSeq::Padding:
    case IndexSeq::Crc: break;
  }
  return {};
}

Result<bool> XzDecoder::run_index(InBytes in, std::size_t& pos) {
  while (index_seq_ != IndexSeq::Crc) {
    if (pos == in.size()) return false;
    if (auto r = index_byte(in[pos++]); !r) return sys::fail(r.error());
  }
  if (!collect(in, pos)) return false;
  // The records are compared as totals, so no list of block sizes has to be kept, however many
  // blocks there are.
  if (read_le<std::uint32_t>(field_.data()) != index_crc_ || !(index_totals_ == block_totals_)) {
    return sys::fail(data());
  }
  // The footer states the index size with its CRC field included.
  index_size_ += 4;
  expect_field(kFooterSize);
  seq_ = Seq::StreamFooter;
  return true;
}

Result<void> XzDecoder::parse_footer() {
  const std::uint8_t* f = field_.data();
  if (f[10] != 'Y' || f[11] != 'Z') return sys::fail(data());
  // The footer is a CRC in bytes 0 to 3, the index size in 4 to 7, the flags in 8 and 9, then
  // "YZ". The CRC covers the six bytes between.
  if (crc32(InBytes(f + 4, 6)) != read_le<std::uint32_t>(f)) return sys::fail(data());
  // The size is stored in units of four, less one: an 8-byte index is stored as 1. Widening to 64
  // bits first keeps the largest stored value from wrapping.
  if ((std::uint64_t{read_le<std::uint32_t>(f + 4)} + 1) * 4 != index_size_) return sys::fail(data());
  if (f[8] != stream_flags_[0] || f[9] != stream_flags_[1]) return sys::fail(data());
  if (concatenated_) {
    padding_count_ = 0;
    seq_ = Seq::StreamPadding;
  } else {
    seq_ = Seq::Done;
  }
  return {};
}

StepResult XzDecoder::decode(InBytes in, OutBytes out, bool finish) {
  Step step;
  std::size_t& ip = step.consumed;
  std::size_t& op = step.produced;
  const auto pause = [&]() -> StepResult {
    // Buf is reported only when the caller has no more input, gave output space and nothing moved.
    // Truncated data therefore first returns what it could decode, and the next call fails.
    if (finish && !out.empty() && ip == 0 && op == 0) return sys::fail(CodecFailure::buf());
    return step;
  };

  for (;;) {
    switch (seq_) {
      case Seq::StreamHeader:
        if (!collect(in, ip)) return pause();
        if (auto r = parse_stream_header(); !r) return sys::fail(r.error());
        break;

      case Seq::BlockOrIndex: {
        if (ip == in.size()) return pause();
        const std::uint8_t b = in[ip++];
        // The first byte decides: zero is the index indicator, any other value the size of a block
        // header. 2 stands for (2 + 1) * 4 = 12 bytes, and 255 for 1024, exactly kFieldMax.
        if (b == 0) {
          index_seq_ = IndexSeq::Count;
          index_vli_ = VliReader();
          // The indicator byte is already consumed, so the size and the CRC start with it counted.
          index_size_ = 1;
          index_crc_ = kIndexCrcStart;
          seq_ = Seq::Index;
        } else {
          expect_field((std::size_t{b} + 1) * 4);
          // The size byte belongs to the header and its CRC. It is stored after expect_field,
          // which sets the fill count to zero.
          field_[0] = b;
          field_have_ = 1;
          seq_ = Seq::BlockHeader;
        }
        break;
      }

      case Seq::BlockHeader:
        if (!collect(in, ip)) return pause();
        if (auto r = parse_block_header(); !r) return sys::fail(r.error());
        break;

      case Seq::BlockData: {
        auto r = run_block(in, ip, out, op);
        if (!r) return sys::fail(r.error());
        if (!*r) return pause();
        break;
      }

      case Seq::BlockCheck: {
        auto r = run_block_check(in, ip);
        if (!r) return sys::fail(r.error());
        if (!*r) return pause();
        break;
      }

      case Seq::Index: {
        auto r = run_index(in, ip);
        if (!r) return sys::fail(r.error());
        if (!*r) return pause();
        break;
      }

      case Seq::StreamFooter:
        if (!collect(in, ip)) return pause();
        if (auto r = parse_footer(); !r) return sys::fail(r.error());
        break;

      case Seq::StreamPadding:
        while (ip < in.size() && in[ip] == 0) {
          ++ip;
          ++padding_count_;
        }
        // A nonzero byte is left unread because it belongs to the next stream's header. The
        // padding before it must be a multiple of four bytes.
        if (ip < in.size()) {
          if (padding_count_ % 4 != 0) return sys::fail(data());
          expect_field(kStreamHeaderSize);
          seq_ = Seq::StreamHeader;
          break;
        }
        // More padding or another stream may follow until the caller says the input is over.
        if (!finish) return pause();
        if (padding_count_ % 4 != 0) return sys::fail(data());
        seq_ = Seq::Done;
        break;

      case Seq::Done:
        // Reached again on each later call, which consumes nothing and reports the end once more.
        step.ended = true;
        return step;
    }
  }
}

}  // namespace clean_codecs::xz
