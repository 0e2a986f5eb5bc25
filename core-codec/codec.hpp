#pragma once

// The chunk codecs: a file's content is cut into chunks of 2^n plain bytes, and each chunk is
// stored on its own, either as one zstd frame or as its plain bytes. The codec ids and names
// come from the format table; this code only knows that "store" and "zstd" are implemented.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "registry/defaults.hpp"
#include "registry/defaults/creation.hpp"
#include "registry/format/consts.hpp"
#include "sys/result.hpp"

namespace core_codec {

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

class CodecError {
 public:
  enum class Kind : std::uint8_t {
    UnknownCodec, NeedsNewer, DictUnsupported, RegistryMismatch, ChunkSizeOutOfRange,
    ChunkTooLarge, ChunkOutOfRange, Corrupt, SizeMismatch, CompressFailed,
  };

  static CodecError unknown_codec(std::uint16_t id) { return {Kind::UnknownCodec, {}, id}; }
  static CodecError needs_newer(std::string name, std::uint16_t id) { return {Kind::NeedsNewer, std::move(name), id}; }
  static CodecError dict_unsupported(std::string feature) { return {Kind::DictUnsupported, std::move(feature)}; }
  static CodecError registry_mismatch(std::string message) { return {Kind::RegistryMismatch, std::move(message)}; }
  static CodecError chunk_size_out_of_range(std::uint8_t log2, std::uint8_t min, std::uint8_t max) {
    return {Kind::ChunkSizeOutOfRange, {}, log2, min, max};
  }
  static CodecError chunk_too_large(std::uint64_t length, std::uint64_t limit) {
    return {Kind::ChunkTooLarge, {}, length, limit};
  }
  static CodecError chunk_out_of_range(std::uint64_t index, std::uint64_t count) {
    return {Kind::ChunkOutOfRange, {}, index, count};
  }
  static CodecError corrupt(std::string message) { return {Kind::Corrupt, std::move(message)}; }
  static CodecError size_mismatch(std::uint64_t got, std::uint64_t expected) {
    return {Kind::SizeMismatch, {}, got, expected};
  }
  static CodecError compress_failed(std::string message) { return {Kind::CompressFailed, std::move(message)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The name, feature or message of the kinds that carry text.
  [[nodiscard]] const std::string& text() const { return text_; }
  // The numbers of the kind, in the order of its display text (id; log2, min, max; length, limit …).
  [[nodiscard]] std::uint64_t first() const { return a_; }
  [[nodiscard]] std::uint64_t second() const { return b_; }

  [[nodiscard]] std::string display() const;

  bool operator==(const CodecError&) const = default;

 private:
  CodecError(Kind kind, std::string text, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0)
      : kind_(kind), text_(std::move(text)), a_(a), b_(b), c_(c) {}
  Kind kind_;
  std::string text_;
  std::uint64_t a_;
  std::uint64_t b_;
  std::uint64_t c_;
};

template <class T>
using Result = sys::Result<T, CodecError>;

// The list of extensions and content signatures of data that is already compressed
// ([types.precompressed] of the settings).
using Precompressed = registry::defaults::Precompressed;
using Magic = registry::units::Magic;

// The settings the codec reads. `chunk_log2_min`/`max` are the bounds of [limits].chunk_size_log2,
// `keep_ratio` is [compress].keep_ratio.
struct CodecSettings {
  std::uint8_t chunk_log2_min = 16;
  std::uint8_t chunk_log2_max = 26;
  double keep_ratio = 0.97;
  Precompressed precompressed;

  static CodecSettings from_defaults(const registry::defaults::Defaults& defaults);
};

// --- Chunk geometry ------------------------------------------------------------------------------

class ChunkGeometry {
 public:
  // A chunk size of 2^log2 bytes, within the settings' bounds and below 2^64.
  static Result<ChunkGeometry> create(std::uint8_t log2, const CodecSettings& settings);

  [[nodiscard]] std::uint64_t chunk_size() const { return chunk_size_; }
  [[nodiscard]] std::uint8_t log2() const { return log2_; }
  // How many chunks an entry of `size` plain bytes has.
  [[nodiscard]] std::uint64_t chunk_count(std::uint64_t size) const;
  // The plain length of chunk `index` of an entry of `size` bytes (the last one may be short).
  [[nodiscard]] Result<std::uint64_t> plain_len(std::uint64_t size, std::uint64_t index) const;

 private:
  ChunkGeometry(std::uint64_t chunk_size, std::uint8_t log2) : chunk_size_(chunk_size), log2_(log2) {}
  std::uint64_t chunk_size_;
  std::uint8_t log2_;
};

// --- Codecs ----------------------------------------------------------------------------------------

class Codec {
 public:
  virtual ~Codec() = default;
  [[nodiscard]] virtual std::uint16_t id() const = 0;
  // Replaces `out` with the codec output of `plain`.
  virtual Result<void> compress(Bytes plain, std::int32_t level, Buffer& out) const = 0;
  // Replaces `out` with exactly `expected` plain bytes, or fails leaving it empty.
  virtual Result<void> decompress(Bytes stored, std::uint64_t expected, Buffer& out) const = 0;
  // Writes exactly `out.size()` plain bytes into `out`, every one of them, or fails.
  virtual Result<void> decompress_into(Bytes stored, std::span<std::uint8_t> out) const = 0;
};

class Store final : public Codec {
 public:
  explicit Store(std::uint16_t id) : id_(id) {}
  [[nodiscard]] std::uint16_t id() const override { return id_; }
  Result<void> compress(Bytes plain, std::int32_t level, Buffer& out) const override;
  Result<void> decompress(Bytes stored, std::uint64_t expected, Buffer& out) const override;
  Result<void> decompress_into(Bytes stored, std::span<std::uint8_t> out) const override;

 private:
  std::uint16_t id_;
};

// One zstd frame per chunk: content size recorded, no checksum, no dictionary id, and a window
// no larger than the chunk size, so decoding a chunk never needs more memory than the chunk.
class Zstd final : public Codec {
 public:
  Zstd(std::vector<std::uint8_t> frame_magic, std::uint32_t window_log, std::uint16_t id)
      : frame_magic_(std::move(frame_magic)), window_log_(window_log), id_(id) {}
  [[nodiscard]] std::uint16_t id() const override { return id_; }
  [[nodiscard]] std::uint32_t window_log() const { return window_log_; }
  Result<void> compress(Bytes plain, std::int32_t level, Buffer& out) const override;
  Result<void> decompress(Bytes stored, std::uint64_t expected, Buffer& out) const override;
  Result<void> decompress_into(Bytes stored, std::span<std::uint8_t> out) const override;

 private:
  Result<void> check_frame(Bytes stored, std::uint64_t expected) const;
  std::vector<std::uint8_t> frame_magic_;
  std::uint32_t window_log_;
  std::uint16_t id_;
};

using SharedCodec = std::shared_ptr<const Codec>;

// --- Choosing a codec ----------------------------------------------------------------------------

struct PrecompressedBy {
  enum class Kind : std::uint8_t { Signature, Extension };
  Kind kind;
  std::string name;  // the signature's name, or the lower-cased extension
  bool operator==(const PrecompressedBy&) const = default;
};

// Whether a file is already compressed: by a content signature in its head first (in table
// order), else by its name's extension.
std::optional<PrecompressedBy> detect_precompressed(Bytes head, std::string_view name,
                                                    const Precompressed& table);

struct CodecChoice {
  std::optional<PrecompressedBy> reason;
  std::int32_t level = 0;
  std::uint16_t codec = 0;
  std::uint8_t chunk_size_log2 = 0;
};

// --- The codec table of one archive ----------------------------------------------------------

class CodecSet {
 public:
  static Result<CodecSet> create(const registry::format::FormatConsts& format,
                                 const CodecSettings& settings, std::uint8_t chunk_size_log2);

  // Store for files that are already compressed, zstd for all others.
  [[nodiscard]] CodecChoice choose(Bytes head, std::string_view name,
                                   const registry::defaults::ModeProfile& mode) const;
  [[nodiscard]] Result<SharedCodec> get(std::uint16_t id) const;

  [[nodiscard]] std::uint16_t store_id() const { return store_->id(); }
  [[nodiscard]] std::uint16_t zstd_id() const { return zstd_->id(); }
  [[nodiscard]] std::uint32_t window_log() const { return zstd_->window_log(); }
  [[nodiscard]] const CodecSettings& settings() const { return settings_; }
  // Bytes one thread holds to encode one chunk at `level` besides the plain chunk: the codec
  // output of a whole chunk and the zstd context.
  [[nodiscard]] std::uint64_t encode_memory(std::int32_t level) const;

 private:
  CodecSet() = default;
  std::shared_ptr<const Zstd> zstd_;
  std::vector<registry::format::Codec> records_;
  std::shared_ptr<const Store> store_;
  CodecSettings settings_;
};

// --- Encoding and decoding chunks ----------------------------------------------------------

struct EncodedChunk {
  Buffer bytes;
  bool raw = false;  // the bytes are the plain bytes themselves
};

class ChunkEncoder {
 public:
  static Result<ChunkEncoder> create(const CodecSet& set, const CodecChoice& choice);

  [[nodiscard]] std::uint16_t codec() const { return codec_->id(); }
  [[nodiscard]] std::uint8_t chunk_size_log2() const { return chunk_size_log2_; }
  [[nodiscard]] Result<EncodedChunk> encode(Bytes plain) const;
  // The same decision without copies: `chunk` holds the plain bytes and afterwards the stored
  // bytes; `scratch` is working space, kept by the caller so that its allocation is reused from
  // chunk to chunk. The result is the raw flag. On failure `chunk` still holds the plain bytes.
  [[nodiscard]] Result<bool> encode_in_place(Buffer& chunk, Buffer& scratch) const;
  // The same decision for plain bytes held elsewhere, left as they are: `out` receives the stored
  // bytes (a copy of `plain` when it is stored raw). The result is the raw flag.
  [[nodiscard]] Result<bool> encode_into(Bytes plain, Buffer& out) const;

 private:
  ChunkEncoder(SharedCodec codec, double keep_ratio, std::uint64_t chunk_size, std::uint8_t log2,
               std::int32_t level, bool store)
      : codec_(std::move(codec)), keep_ratio_(keep_ratio), chunk_size_(chunk_size),
        chunk_size_log2_(log2), level_(level), store_(store) {}
  SharedCodec codec_;
  double keep_ratio_;
  std::uint64_t chunk_size_;
  std::uint8_t chunk_size_log2_;
  std::int32_t level_;
  bool store_;
};

class ChunkDecoder {
 public:
  ChunkDecoder(std::shared_ptr<const CodecSet> set, std::uint64_t chunk_size)
      : set_(std::move(set)), chunk_size_(chunk_size) {}

  // Fills `out` with exactly `expected` plain bytes of one stored chunk.
  Result<void> decode(std::uint16_t codec, bool raw, Bytes stored, std::uint64_t expected,
                      Buffer& out) const;
  // Decodes one compressed chunk of exactly `out.size()` plain bytes into room the caller made
  // (and need not clear: every byte is written, or the call fails).
  Result<void> decode_into(std::uint16_t codec, Bytes stored, std::span<std::uint8_t> out) const;

 private:
  std::shared_ptr<const CodecSet> set_;
  std::uint64_t chunk_size_;
};

}  // namespace core_codec
