#pragma once

// Decoding one folder of a 7z archive into its unpacked bytes: the data coder (copy, LZMA, LZMA2,
// deflate, bzip2, PPMd, zstd), an optional branch or delta filter, or the four-stream x86
// converter with its three side streams.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "foreign/sevenzip/read_error.hpp"
#include "sys/result.hpp"

namespace foreign::sevenzip {

// 7-Zip's method ids.
namespace method {
inline constexpr std::uint64_t kCopy = 0x00;
inline constexpr std::uint64_t kDelta = 0x03;
inline constexpr std::uint64_t kArm64 = 0x0A;
inline constexpr std::uint64_t kRiscV = 0x0B;
inline constexpr std::uint64_t kLzma2 = 0x21;
inline constexpr std::uint64_t kLzma = 0x030101;
inline constexpr std::uint64_t kPpmd = 0x030401;
inline constexpr std::uint64_t kDeflate = 0x040108;
inline constexpr std::uint64_t kBzip2 = 0x040202;
inline constexpr std::uint64_t kZstd = 0x04F71101;
inline constexpr std::uint64_t kX86 = 0x03030103;
inline constexpr std::uint64_t kBcj2 = 0x0303011B;
inline constexpr std::uint64_t kPowerPc = 0x03030205;
inline constexpr std::uint64_t kIa64 = 0x03030401;
inline constexpr std::uint64_t kArm = 0x03030501;
inline constexpr std::uint64_t kArmThumb = 0x03030701;
inline constexpr std::uint64_t kSparc = 0x03030805;
inline constexpr std::uint64_t kAes = 0x06F10701;
inline constexpr std::uint64_t kZipCrypto = 0x06F10101;
inline constexpr std::uint64_t kRarCrypto = 0x06F10303;

[[nodiscard]] bool is_filter(std::uint64_t id);
[[nodiscard]] bool is_encryption(std::uint64_t id);
}  // namespace method

struct FolderCoder {
  std::uint64_t id = 0;
  std::uint32_t in_streams = 1;
  std::uint32_t out_streams = 1;
  std::vector<std::uint8_t> properties;
};

struct BindPair {
  std::uint64_t in_index = 0;
  std::uint64_t out_index = 0;
};

struct Folder {
  std::vector<FolderCoder> coders;
  std::vector<BindPair> bind_pairs;
  std::vector<std::uint64_t> packed_in;     // in-stream index of each of the folder's packed streams
  std::vector<std::uint64_t> unpack_sizes;  // one per out-stream, all coders in order
  std::uint64_t first_pack = 0;             // index of its first packed stream in the archive
  bool has_crc = false;
  std::uint32_t crc = 0;

  [[nodiscard]] std::uint32_t total_in() const;
  [[nodiscard]] std::uint32_t total_out() const;
  // The out-stream no bind pair consumes: the folder's result.
  [[nodiscard]] std::optional<std::uint64_t> main_out() const;
  [[nodiscard]] std::uint64_t unpack_size() const;
};

// Reads `out.size()` bytes of the archive at `offset`; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Where the folder's packed streams are: archive offset and size of each, in folder order.
struct PackedStream {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// What a folder may be decoded with beside the calling thread: an LZMA2 stream cut into
// independent segments (see lzma2_parallel.hpp) is decoded on up to `threads` threads, holding
// no more than `memory` bytes of buffers and decoders at once, in segments of at least
// `segment_min` decoded bytes; the packed bytes decoded and the decoded bytes handed on go back
// to the system in steps of `release_step` bytes.
struct DecodeThreads {
  unsigned threads = 1;
  std::uint64_t memory = 0;
  std::uint64_t segment_min = std::uint64_t{4} << 20;
  std::uint64_t release_step = std::uint64_t{8} << 20;
};

class FolderDecoder {
 public:
  // Sets the decoders up. An encryption coder gives Kind::encrypted with the library's text.
  static sys::Result<std::unique_ptr<FolderDecoder>, ReadError> open(const Folder& folder,
                                                                    std::span<const PackedStream> packed,
                                                                    ReadAt read_at, const DecodeThreads& threads = {});
  virtual ~FolderDecoder() = default;

  // Up to `out.size()` next bytes of the folder's output; 0 once all of it was produced.
  virtual sys::Result<std::size_t, ReadError> read(std::span<std::uint8_t> out) = 0;
};

// The whole output of a folder, for headers and the converter's side streams; refuses outputs
// larger than `limit`.
sys::Result<std::vector<std::uint8_t>, ReadError> decode_whole(const Folder& folder,
                                                               std::span<const PackedStream> packed,
                                                               const ReadAt& read_at, std::uint64_t limit);

}  // namespace foreign::sevenzip
