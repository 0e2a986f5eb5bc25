#pragma once

// The .xz container: stream header, blocks (header, data through a filter chain, padding,
// check), index, footer, and the zero padding between concatenated streams. Only one block's
// filter chain exists at a time; its window is released at the end of the block. Headers,
// checks, the index and the footer are read even when there is no output space: only block
// data waits for it. Bytes after the last stream are left unconsumed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "clean-codecs/chain/chain.hpp"
#include "clean-codecs/step.hpp"
#include "core-crypto/sodium.hpp"

namespace clean_codecs::xz {

// Reads one multibyte integer of a block header (seven bits per byte, least significant first,
// at most nine bytes) from `bytes` at `pos` and moves `pos` past it. Running past the end of
// `bytes` is Options; a continuation on the ninth byte or a last byte 0x00 after the first
// (a longer form than needed) is Data.
Result<std::uint64_t> read_vli(InBytes bytes, std::size_t& pos);

// The same rules one byte at a time, for integers that may be split between calls.
class VliReader {
 public:
  // The value once its last byte has been fed, nothing while more bytes are needed.
  Result<std::optional<std::uint64_t>> feed(std::uint8_t byte);

 private:
  std::uint64_t value_ = 0;
  std::uint8_t count_ = 0;
};

// The check ids the decoder verifies; every other id is skipped by its size.
enum class CheckKind : std::uint8_t { None, Crc32, Crc64, Sha256, Unsupported };

[[nodiscard]] CheckKind check_kind(std::uint8_t id);
// Bytes of the check field for ids 0 to 15.
[[nodiscard]] std::size_t check_size(std::uint8_t id);

class XzDecoder {
 public:
  // `mem_limit` bounds each block's filter chain. `concatenated`: streams and their padding may
  // follow one another until the input ends. `ignore_check`: block checks are skipped.
  XzDecoder(std::uint64_t mem_limit, bool concatenated, bool ignore_check);

  // `finish`: no more input will come after `in`.
  StepResult decode(InBytes in, OutBytes out, bool finish);

 private:
  enum class Seq : std::uint8_t {
    StreamHeader,
    BlockOrIndex,
    BlockHeader,
    BlockData,
    BlockCheck,
    Index,
    StreamFooter,
    StreamPadding,
    Done,
  };
  enum class IndexSeq : std::uint8_t { Count, Unpadded, Uncompressed, Padding, Crc };

  using Check = std::variant<std::monostate, std::uint32_t, std::uint64_t, core_crypto::sodium::Sha256>;

  // Count, sums and a CRC-64 over the records of one stream, kept once from the blocks as they
  // end and once from the index as it is read; the two must agree.
  struct Totals {
    std::uint64_t count = 0;
    std::uint64_t unpadded = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t crc = 0;
    Result<void> add(std::uint64_t unpadded_size, std::uint64_t uncompressed_size);
    bool operator==(const Totals&) const = default;
  };

  struct Block {
    chain::Chain chain;
    std::optional<std::uint64_t> compressed_size;
    std::optional<std::uint64_t> uncompressed_size;
    Check check;
    std::uint64_t header_size = 0;
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
  };

  static constexpr std::size_t kFieldMax = 1024;

  void expect_field(std::size_t size);
  // Copies input into the field buffer; true once the field is whole.
  bool collect(InBytes in, std::size_t& pos);

  Result<void> parse_stream_header();
  Result<void> parse_block_header();
  // False when the call must return (input or output space used up).
  Result<bool> run_block(InBytes in, std::size_t& in_pos, OutBytes out, std::size_t& out_pos);
  Result<void> end_block();
  Result<bool> run_block_check(InBytes in, std::size_t& pos);
  Result<bool> run_index(InBytes in, std::size_t& pos);
  Result<void> index_byte(std::uint8_t byte);
  void enter_index_padding();
  Result<void> parse_footer();

  // Options
  std::uint64_t mem_limit_;
  bool concatenated_;
  bool ignore_check_;

  Seq seq_ = Seq::StreamHeader;
  std::array<std::uint8_t, kFieldMax> field_{};
  std::size_t field_need_ = 0;
  std::size_t field_have_ = 0;

  std::array<std::uint8_t, 2> stream_flags_{};
  std::uint8_t check_id_ = 0;
  CheckKind check_kind_ = CheckKind::None;
  bool first_stream_ = true;

  std::optional<Block> block_;
  // The block just ended, until its padding and check have been read.
  Check ended_check_;
  std::uint64_t padding_left_ = 0;
  std::uint64_t ended_unpadded_ = 0;
  std::uint64_t ended_uncompressed_ = 0;

  Totals block_totals_;
  Totals index_totals_;
  IndexSeq index_seq_ = IndexSeq::Count;
  VliReader index_vli_;
  std::uint64_t records_left_ = 0;
  std::uint64_t record_unpadded_ = 0;
  std::uint64_t index_size_ = 0;
  std::uint32_t index_crc_ = 0;

  std::uint64_t padding_count_ = 0;
};

}  // namespace clean_codecs::xz
