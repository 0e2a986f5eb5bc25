/*
 * Decodes one 7z folder from its packed streams into plain bytes. FolderDecoder::open checks the
 * shape of the coder graph and picks a decoder: SimpleDecoder for one data coder with at most one
 * filter, Bcj2Decoder for the four-stream converter, or the parallel LZMA2 decoder. PackInput
 * supplies packed bytes in chunks, a Codec turns them into output, and pass() repeats a codec's
 * run until it makes progress or fails. Branch filters run in liblzma's chain, on the packed side
 * inside PackInput, or on the output side inside SimpleDecoder. Decoders and codecs keep their
 * state between calls, so the output comes strictly in order.
 */
#include "foreign/sevenzip/folder_decoder.hpp"

#include <bzlib.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "clean-codecs/ffi/archive_ppmd7_private.h"
#include "clean-codecs/ffi/branch_entry.h"
#include "clean-codecs/ffi/lzma.h"
#include "foreign/sevenzip/lzma2_parallel.hpp"

namespace foreign::sevenzip {

// Only memory and damage have numbers of their own; unsupported, encrypted and source failures all
// come out as kErrnoMisc, so a caller has to look at kind to tell them apart.
int ReadError::errnum() const {
  switch (kind) {
    case Kind::no_memory:
      return ENOMEM;
    case Kind::damaged:
      return kErrnoFileFormat;
    default:
      return kErrnoMisc;
  }
}

namespace method {
// Delta and BCJ2 count as filters here although neither is a plain one-stream branch converter, so
// code that wants only those has to exclude the two by hand, as converts_packed does.
bool is_filter(std::uint64_t id) {
  switch (id) {
    case kDelta:
    case kArm64:
    case kRiscV:
    case kX86:
    case kBcj2:
    case kPowerPc:
    case kIa64:
    case kArm:
    case kArmThumb:
    case kSparc:
      return true;
    default:
      return false;
  }
}

bool is_encryption(std::uint64_t id) { return id == kAes || id == kZipCrypto || id == kRarCrypto; }
}  // namespace method

std::uint32_t Folder::total_in() const {
  std::uint32_t n = 0;
  for (const FolderCoder& c : coders) n += c.in_streams;
  return n;
}

std::uint32_t Folder::total_out() const {
  std::uint32_t n = 0;
  for (const FolderCoder& c : coders) n += c.out_streams;
  return n;
}

// The folder's final output is the out-stream no bind pair feeds into another coder. The search
// runs from the highest index down: with two one-output coders and a bind pair on out-stream 0, it
// starts at 1 and returns 1. With no coders, or with every out-stream bound, there is no result.
std::optional<std::uint64_t> Folder::main_out() const {
  for (std::uint64_t out = total_out(); out-- > 0;) {
    const bool bound = std::any_of(bind_pairs.begin(), bind_pairs.end(),
                                   [&](const BindPair& p) { return p.out_index == out; });
    if (!bound) return out;
  }
  return std::nullopt;
}

// Returns 0 both for a folder that is really empty and for one with no main output or too few
// recorded sizes, so 0 alone doesn't prove that the folder is well formed.
std::uint64_t Folder::unpack_size() const {
  const auto out = main_out();
  return out && *out < unpack_sizes.size() ? unpack_sizes[*out] : 0;
}

namespace {

using sys::fail;
using Bytes = std::vector<std::uint8_t>;

// The most one refill asks of the source. A packed stream of 150000 bytes arrives as 65536, 65536
// and 18928 bytes.
constexpr std::size_t kInputChunk = 64 * 1024;
constexpr std::size_t kStageSize = 64 * 1024;
// Side streams of the four-stream converter are held whole; past this they are refused rather
// than allocated.
constexpr std::uint64_t kSideStreamLimit = std::uint64_t{1} << 30;

// Fatal, whereas a codec that can't get its memory while being opened reports Status::failed.
ReadError no_memory() { return {ReadError::Kind::no_memory, "No memory for 7-Zip decompression", Status::fatal}; }

// One packed stream, read in chunks; optionally through a branch converter, for folders whose
// filter stands between the packed bytes and the data coder (what 7-Zip writes for "-m0=LZMA
// -m1=ARM"). The converter's unfinished tail waits for the next chunk; the stream's last bytes
// pass as they are.
class PackInput {
 public:
  PackInput(ReadAt read_at, PackedStream stream, std::optional<std::uint64_t> convert = std::nullopt)
      : read_at_(std::move(read_at)), next_(stream.offset), left_(stream.size), convert_(convert) {}

  // The buffered bytes, refilled when empty; empty at the end or when the source failed.
  std::span<const std::uint8_t> peek() {
    while (pos_ == ready_ && (left_ > 0 || ready_ < buffer_.size()) && !failed_) refill();
    // The span points into buffer_, so it holds only until a later peek refills. Consuming moves
    // pos_ alone and leaves the bytes where they are.
    return std::span<const std::uint8_t>(buffer_).subspan(pos_, ready_ - pos_);
  }
  // Not checked against the buffer: n must not exceed the size of the last peek, or pos_ passes
  // ready_ and the emptiness test in peek no longer works.
  void consume(std::size_t n) { pos_ += n; }
  [[nodiscard]] bool exhausted() { return peek().empty(); }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  // Runs only when everything up to ready_ has been consumed, so what lies past ready_ is just the
  // tail the converter could not finish. The source must fill the whole requested span or report
  // failure, because success is taken to mean all n bytes arrived.
  void refill() {
    // Bytes the converter held back move to the front, the next chunk follows them.
    const std::size_t kept = buffer_.size() - ready_;
    if (kept > 0) std::memmove(buffer_.data(), buffer_.data() + ready_, kept);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kInputChunk));
    buffer_.resize(kept + n);
    // A failed read drops the held-back tail too, so that peek stays empty from then on. pass()
    // asks failed() to tell this from the plain end of the stream.
    if (n > 0 && !read_at_(next_, std::span<std::uint8_t>(buffer_).subspan(kept))) {
      failed_ = true;
      buffer_.clear();
      pos_ = ready_ = 0;
      return;
    }
    next_ += n;
    left_ -= n;
    pos_ = 0;
    ready_ = buffer_.size();
    if (!convert_) return;
    const std::size_t converted = __archive_clean_bcj_decode(*convert_, &ip_, &state_, buffer_.data(), buffer_.size());
    // With more input to come, only the converted part may be read. If 65534 of 65536 bytes were
    // converted, the last 2 wait, move to the front and are followed by the next chunk. On the
    // last chunk ready_ keeps the full buffer size, or the final bytes would never be delivered.
    if (left_ > 0) ready_ = std::min(converted, buffer_.size());
  }

  ReadAt read_at_;
  std::uint64_t next_;
  std::uint64_t left_;
  std::optional<std::uint64_t> convert_;
  Bytes buffer_;
  std::size_t pos_ = 0;
  std::size_t ready_ = 0;  // bytes [0, ready_) of the buffer may be read
  bool failed_ = false;
  // Position and state of the converter, handed over by address on each refill so that conversion
  // continues across chunk borders instead of restarting.
  std::uint32_t ip_ = 0;
  std::uint32_t state_ = 0;
};

// Counts for one run of a codec. end is set only by coders that recognise the end of their own
// stream (LZMA, deflate, bzip2); copy, zstd and PPMd leave it false and rely on the caller's size
// to stop.
struct Step {
  std::size_t produced = 0;
  std::size_t consumed = 0;
  bool end = false;
};

// A run may produce less than asked, or nothing while it still takes in input. The codec itself
// consumes from the PackInput; the consumed count it returns serves only for judging progress.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual sys::Result<Step, ReadError> run(PackInput& in, std::span<std::uint8_t> out) = 0;
};

class CopyCodec final : public Codec {
 public:
  sys::Result<Step, ReadError> run(PackInput& in, std::span<std::uint8_t> out) override {
    const auto avail = in.peek();
    const std::size_t n = std::min(avail.size(), out.size());
    std::memcpy(out.data(), avail.data(), n);
    in.consume(n);
    return Step{n, n, false};
  }
};

// The branch filters the reader converts itself rather than in the LZMA chain. LZMA1 streams in
// 7z archives carry no end mark, so a chain filter after LZMA1 would never learn that the data
// ended and would keep the last bytes of an unfinished instruction: those are converted here too.
bool converts_itself(std::uint64_t codec, std::uint64_t filter) {
  // LZMA2 leaves its filters to the liblzma chain, and delta and BCJ2 are never converted by
  // SimpleDecoder. So LZMA2 with x86 gives false, LZMA1 with x86 true, deflate with ARM true.
  // Deflate with IA-64 gives false as well, but open_codec has already refused that pair.
  if (codec == method::kLzma2 || filter == method::kDelta || filter == method::kBcj2) return false;
  if (codec == method::kLzma) return method::is_filter(filter);
  if (filter == method::kX86) return true;
  return filter == method::kArm || filter == method::kArm64 || filter == method::kPowerPc || filter == method::kSparc;
}

// A branch filter that reads the packed stream itself, its data coder reading what it made. The
// delta filter and the four-stream converter never stand there.
bool converts_packed(std::uint64_t packed_side, std::uint64_t output_side) {
  // The output side must not be a filter, since it will be opened as the data coder. ARM on the
  // packed side under LZMA gives true; LZMA on the packed side under ARM is the usual order and
  // gives false.
  return method::is_filter(packed_side) && packed_side != method::kDelta && packed_side != method::kBcj2 &&
         !method::is_filter(output_side);
}

class LzmaCodec final : public Codec {
 public:
  ~LzmaCodec() override { lzma_end(&stream_); }

  // Builds a raw liblzma decoder, as 7z stores the coder properties in the folder rather than in a
  // stream header. When converts_itself holds for the filter, the chain is left with the data
  // coder alone, and SimpleDecoder must do the conversion.
  static sys::Result<std::unique_ptr<Codec>, ReadError> open(const FolderCoder& coder, const FolderCoder* filter) {
    std::array<lzma_filter, LZMA_FILTERS_MAX + 1> chain{};
    lzma_options_delta delta{LZMA_DELTA_TYPE_BYTE, 1};
    std::size_t n = 0;
    if (filter != nullptr && converts_itself(coder.id, filter->id)) {
      if (!method::is_filter(filter->id))
        return fail(ReadError::unsupported(fmt::format("Unexpected codec ID: {:X}", filter->id)));
    } else if (filter != nullptr) {
      switch (filter->id) {
        case method::kDelta:
          if (filter->properties.size() != 1) return fail(ReadError::unsupported("Invalid Delta parameter"));
          // The property byte stores the distance less one: 0 means a distance of 1, and 255 means
          // 256.
          delta.dist = static_cast<std::uint32_t>(filter->properties[0]) + 1;
          chain[n++] = {LZMA_FILTER_DELTA, &delta};
          break;
        // BCJ2 has four inputs and can't be a link in a liblzma chain, so nothing is added;
        // Bcj2Decoder merges the streams after this codec has decoded the main one.
        case method::kBcj2:
          break;
        case method::kX86: chain[n++] = {LZMA_FILTER_X86, nullptr}; break;
        case method::kPowerPc: chain[n++] = {LZMA_FILTER_POWERPC, nullptr}; break;
        case method::kIa64: chain[n++] = {LZMA_FILTER_IA64, nullptr}; break;
        case method::kArm: chain[n++] = {LZMA_FILTER_ARM, nullptr}; break;
        case method::kArmThumb: chain[n++] = {LZMA_FILTER_ARMTHUMB, nullptr}; break;
        case method::kSparc: chain[n++] = {LZMA_FILTER_SPARC, nullptr}; break;
        case method::kArm64: chain[n++] = {LZMA_FILTER_ARM64, nullptr}; break;
        case method::kRiscV: chain[n++] = {LZMA_FILTER_RISCV, nullptr}; break;
        default:
          return fail(ReadError::unsupported(fmt::format("Unexpected codec ID: {:X}", filter->id)));
      }
    }
    // liblzma wants the LZMA coder last, after any filter, and then an entry with LZMA_VLI_UNKNOWN
    // to mark the end. The array is one larger than LZMA_FILTERS_MAX to leave room for that mark.
    lzma_filter& last = chain[n++];
    last.id = coder.id == method::kLzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1;
    chain[n].id = LZMA_VLI_UNKNOWN;
    auto codec = std::make_unique<LzmaCodec>();
    lzma_ret r = lzma_properties_decode(&last, nullptr, coder.properties.data(), coder.properties.size());
    if (r == LZMA_OK) r = lzma_raw_decoder(&codec->stream_, chain.data());
    // lzma_properties_decode was given no allocator, so the options come from malloc and are
    // released with free. They are needed only until the raw decoder is set up. If decoding the
    // properties failed, the pointer is null and free does nothing.
    std::free(last.options);
    if (r != LZMA_OK) {
      if (r == LZMA_MEM_ERROR) return fail(ReadError{ReadError::Kind::no_memory, "Cannot allocate memory", Status::failed});
      if (r == LZMA_OPTIONS_ERROR) return fail(ReadError::unsupported("Invalid or unsupported options"));
      return fail(ReadError::unsupported("Internal error initializing lzma library"));
    }
    return std::unique_ptr<Codec>(std::move(codec));
  }

  sys::Result<Step, ReadError> run(PackInput& in, std::span<std::uint8_t> out) override {
    // Once the end mark has been seen the liblzma state is gone, so later calls must not reach
    // lzma_code and just report the end again.
    if (ended_) return Step{0, 0, true};
    const auto avail = in.peek();
    stream_.next_in = avail.data();
    stream_.avail_in = avail.size();
    stream_.next_out = out.data();
    stream_.avail_out = out.size();
    const lzma_ret r = lzma_code(&stream_, LZMA_RUN);
    Step step{out.size() - stream_.avail_out, avail.size() - stream_.avail_in, false};
    in.consume(step.consumed);
    if (r == LZMA_STREAM_END) {
      lzma_end(&stream_);
      ended_ = step.end = true;
    } else if (r != LZMA_OK) {
      // A stalled decoder ends up here as well: liblzma gives LZMA_BUF_ERROR when repeated calls
      // make no progress, for example with no input left.
      return fail(ReadError::damaged(fmt::format("Decompression failed ({})", static_cast<int>(r))));
    }
    return step;
  }

 private:
  // All members start at zero or null, which is also what LZMA_STREAM_INIT gives, so the
  // destructor's lzma_end has a valid stream even when set-up never got as far as the decoder.
  lzma_stream stream_{};
  bool ended_ = false;
};

class DeflateCodec final : public Codec {
 public:
  ~DeflateCodec() override {
    if (live_) inflateEnd(&stream_);
  }

  static sys::Result<std::unique_ptr<Codec>, ReadError> open() {
    auto codec = std::make_unique<DeflateCodec>();
    // Negative window bits select raw deflate without zlib header or checksum, here with the full
    // 32 KiB window.
    if (inflateInit2(&codec->stream_, -15) != Z_OK)
      return fail(ReadError{ReadError::Kind::no_memory, "Couldn't initialize zlib stream.", Status::failed});
    // Set only after inflateInit2 succeeded, since the destructor may call inflateEnd only on an
    // initialized stream.
    codec->live_ = true;
    return std::unique_ptr<Codec>(std::move(codec));
  }

  sys::Result<Step, ReadError> run(PackInput& in, std::span<std::uint8_t> out) override {
    if (ended_) return Step{0, 0, true};
    const auto avail = in.peek();
    stream_.next_in = const_cast<Bytef*>(avail.data());
    stream_.avail_in = static_cast<uInt>(avail.size());
    stream_.next_out = out.data();
    // zlib counts in 32 bits. An output span of exactly 4 GiB would become 0 if it were just cast,
    // so it is capped instead. room remembers the capped value, because the produced count has to
    // be taken from what zlib was really offered.
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
    const std::size_t room = stream_.avail_out;
    const int r = inflate(&stream_, Z_NO_FLUSH);
    Step step{room - stream_.avail_out, avail.size() - stream_.avail_in, false};
    in.consume(step.consumed);
    if (r == Z_STREAM_END) {
      ended_ = step.end = true;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      // Z_BUF_ERROR doesn't get here: it only says that this call could not progress, and pass()
      // decides whether that means missing input.
      return fail(ReadError::damaged(fmt::format("File decompression failed ({})", r)));
    }
    return step;
  }

 private:
  z_stream stream_{};
  bool live_ = false;
  bool ended_ = false;
};

class Bzip2Codec final : public Codec {
 public:
  ~Bzip2Codec() override {
    if (live_) BZ2_bzDecompressEnd(&stream_);
  }

  static sys::Result<std::unique_ptr<Codec>, ReadError> open() {
    auto codec = std::make_unique<Bzip2Codec>();
    int r = BZ2_bzDecompressInit(&codec->stream_, 0, 0);
    if (r == BZ_MEM_ERROR) r = BZ2_bzDecompressInit(&codec->stream_, 0, 1);  // the small-memory variant
    if (r != BZ_OK)
      return fail(ReadError{ReadError::Kind::no_memory, "Internal error initializing decompressor", Status::failed});
    codec->live_ = true;
    return std::unique_ptr<Codec>(std::move(codec));
  }

  sys::Result<Step, ReadError> run(PackInput& in, std::span<std::uint8_t> out) override {
    if (!live_) return Step{0, 0, true};
    const auto avail = in.peek();
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(avail.data()));
    stream_.avail_in = static_cast<unsigned>(avail.size());
    stream_.next_out = reinterpret_cast<char*>(out.data());
    stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT32_MAX));
    const std::size_t room = stream_.avail_out;
    const int r = BZ2_bzDecompress(&stream_);
    Step step{room - stream_.avail_out, avail.size() - stream_.avail_in, false};
    in.consume(step.consumed);
    if (r == BZ_STREAM_END) {
      // live_ doubles as the end flag. It is cleared before the stream is released so that the
      // destructor does not release it a second time, and so that the next run reports the end
      // without touching the stream.
      live_ = false;
      step.end = true;
      if (BZ2_bzDecompressEnd(&stream_) != BZ_OK) return fail(ReadError::damaged("Failed to clean up decompressor"));
    } else if (r != BZ_OK) {
      return fail(ReadError::damaged("bzip decompression failed"));
    }
    return step;
  }

 private:
  bz_stream stream_{};
  bool live_ = false;
};

class ZstdCodec final : public Codec {
 public:
  ~ZstdCodec() override { ZSTD_freeDCtx(ctx_); }

  static sys::Result<std::unique_ptr<Codec>, ReadError> open() {
    auto codec = std::make_unique<ZstdCodec>();
    codec->ctx_ = ZSTD_createDCtx();
    if (codec->ctx_ == nullptr)
      return fail(ReadError{ReadError::Kind::no_memory, "Can't allocate zstd decompression context", Status::failed});
    return std::unique_ptr<Codec>(std::move(codec));
  }

  sys::Result<Step, ReadError> run(PackInput& in, std::span<std::uint8_t> out) override {
    const auto avail = in.peek();
    ZSTD_inBuffer input{avail.data(), avail.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t r = ZSTD_decompressStream(ctx_, &output, &input);
    in.consume(input.pos);
    if (ZSTD_isError(r) != 0)
      return fail(ReadError::damaged(fmt::format("Zstd decompression failed: {}", ZSTD_getErrorName(r))));
    // The return value of ZSTD_decompressStream is used only to detect errors. The end of a frame
    // is not reported as the end of the stream, so another frame may follow; the known decoded
    // size ends the reading.
    return Step{output.pos, input.pos, false};
  }

 private:
  ZSTD_DCtx* ctx_ = nullptr;
};

// PPMd7 through the entry table: construct, alloc, free, init, decode, 7z range decoder.
class PpmdCodec final : public Codec {
 public:
  ~PpmdCodec() override { __archive_ppmd7_functions.Ppmd7_Free(&model_); }

  static sys::Result<std::unique_ptr<Codec>, ReadError> open(const FolderCoder& coder) {
    // Five bytes: the model order, then the memory size with its lowest byte first. 06 00 00 00 01
    // gives order 6 and 0x01000000, which is 16 MiB. Both are checked against the PPMd7 limits
    // before any model memory is requested.
    const auto& p = coder.properties;
    if (p.size() < 5) return fail(ReadError::unsupported("Malformed PPMd parameter"));
    const unsigned order = p[0];
    const std::uint32_t size = static_cast<std::uint32_t>(p[1]) | static_cast<std::uint32_t>(p[2]) << 8 |
                               static_cast<std::uint32_t>(p[3]) << 16 | static_cast<std::uint32_t>(p[4]) << 24;
    if (order < PPMD7_MIN_ORDER || order > PPMD7_MAX_ORDER || size < PPMD7_MIN_MEM_SIZE || size > PPMD7_MAX_MEM_SIZE)
      return fail(ReadError::unsupported("Malformed PPMd parameter"));
    auto codec = std::make_unique<PpmdCodec>();
    const IPpmd7& f = __archive_ppmd7_functions;
    // Must come before the allocation, because the destructor calls Ppmd7_Free on the model even
    // if Ppmd7_Alloc fails.
    f.Ppmd7_Construct(&codec->model_);
    if (f.Ppmd7_Alloc(&codec->model_, size) == 0)
      return fail(ReadError{ReadError::Kind::no_memory, "Coludn't allocate memory for PPMd", Status::failed});
    f.Ppmd7_Init(&codec->model_, order);
    f.Ppmd7z_RangeDec_CreateVTable(&codec->range_);
    return std::unique_ptr<Codec>(std::move(codec));
  }

  sys::Result<Step, ReadError> run(PackInput& in, std::span<std::uint8_t> out) override {
    const IPpmd7& f = __archive_ppmd7_functions;
    if (failed_ || out.empty()) return fail(ReadError::damaged("Decompression internal error"));
    // The links to the input are set anew on each run, so the codec doesn't depend on the
    // PackInput staying at one address between calls. The read count starts at zero because Step
    // reports a single run.
    source_.in = &in;
    source_.read = 0;
    byte_in_.a = &source_;
    byte_in_.Read = &PpmdCodec::read_byte;
    range_.Stream = &byte_in_;
    // The range decoder reads its first bytes from the stream while it initializes. That has to
    // wait for the first run, since open() has no input to offer.
    if (!started_) {
      started_ = true;
      if (f.Ppmd7z_RangeDec_Init(&range_) == 0) {
        failed_ = true;
        return fail(ReadError::damaged("Failed to initialize PPMd range decoder"));
      }
    }
    std::size_t n = 0;
    // Fills the whole span, as nothing here recognises an end of data: a negative symbol is an
    // error. The caller must therefore never offer more room than there are bytes left to decode.
    while (n < out.size()) {
      const int symbol = f.Ppmd7_DecodeSymbol(&model_, &range_.p);
      if (symbol < 0) {
        failed_ = true;
        return fail(ReadError::damaged("Failed to decode PPMd"));
      }
      out[n++] = static_cast<std::uint8_t>(symbol);
      if (source_.overrun) break;
    }
    // Once the input has run out, the symbols rest on made-up zero bytes, so the entire run is
    // given up, including bytes decoded earlier in it. failed_ makes later runs fail too.
    if (source_.overrun) {
      failed_ = true;
      return fail(ReadError::damaged("Truncated 7-Zip file data"));
    }
    return Step{n, source_.read, false};
  }

 private:
  struct Source {
    PackInput* in = nullptr;
    std::size_t read = 0;
    bool overrun = false;
  };

  // Called with the byte source record itself, as the archive library's readers are.
  static Byte read_byte(void* p) {
    // The range decoder can't be told of an error from here, so a missing byte is returned as 0
    // and noted in overrun for run() to find.
    auto* source = static_cast<Source*>(static_cast<IByteIn*>(p)->a);
    const auto avail = source->in->peek();
    if (avail.empty()) {
      source->overrun = true;
      return 0;
    }
    source->in->consume(1);
    ++source->read;
    // Still valid after the consume above, which moves a position but doesn't refill the buffer.
    return avail[0];
  }

  CPpmd7 model_{};
  CPpmd7z_RangeDec range_{};
  IByteIn byte_in_{};
  Source source_;
  bool started_ = false;
  bool failed_ = false;
};


sys::Result<std::unique_ptr<Codec>, ReadError> open_codec(const FolderCoder& coder, const FolderCoder* filter) {
  switch (coder.id) {
    case method::kCopy:
    case method::kDeflate:
    case method::kBzip2:
    case method::kPpmd:
    case method::kZstd:
      // For these coders the filter is only checked, not applied: the branch filters are converted
      // by SimpleDecoder and BCJ2 by Bcj2Decoder. Delta, IA-64, ARM Thumb and RISC-V are refused
      // here, though an LZMA coder may be combined with them.
      if (filter != nullptr) {
        switch (filter->id) {
          case method::kArm64:
          case method::kX86:
          case method::kBcj2:
          case method::kPowerPc:
          case method::kArm:
          case method::kSparc:
            break;
          default:
            return fail(ReadError::unsupported(fmt::format("Unsupported filter {:x} for {:x}", filter->id, coder.id)));
        }
      }
      if (coder.id == method::kCopy) return std::unique_ptr<Codec>(std::make_unique<CopyCodec>());
      if (coder.id == method::kDeflate) return DeflateCodec::open();
      if (coder.id == method::kBzip2) return Bzip2Codec::open();
      if (coder.id == method::kZstd) return ZstdCodec::open();
      return PpmdCodec::open(coder);
    case method::kLzma:
    case method::kLzma2:
      return LzmaCodec::open(coder, filter);
    default:
      if (method::is_encryption(coder.id))
        return fail(ReadError{ReadError::Kind::encrypted,
                              fmt::format("Crypto codec not supported yet (ID: 0x{:X})", coder.id), Status::failed});
      if (method::is_filter(coder.id))
        return fail(ReadError::unsupported(fmt::format("Unexpected codec ID: {:X}", coder.id)));
      return fail(ReadError::unsupported(fmt::format("Unknown codec ID: {:X}", coder.id)));
  }
}

// Runs a codec for one pass, refusing a pass that can make no progress.
sys::Result<Step, ReadError> pass(Codec& codec, PackInput& in, std::span<std::uint8_t> out) {
  // Repeats while the codec takes in bytes without giving any out, as it may when reading headers
  // or tables. For a non-empty span, a successful return with nothing produced therefore means
  // that the coder reached its end.
  for (;;) {
    auto step = codec.run(in, out);
    if (!step) return step;
    if (step->produced > 0 || step->end || out.empty()) return step;
    // Has to be tested before exhaustion: a failed source also peeks empty and would otherwise be
    // reported as damaged data.
    if (in.failed()) return fail(ReadError{ReadError::Kind::source, "Truncated 7-Zip file data", Status::fatal});
    if (step->consumed == 0 && in.exhausted()) return fail(ReadError::damaged());
    if (step->consumed == 0) return fail(ReadError::damaged());
  }
}

// A data coder with an optional filter that either runs in its chain or is converted here.
class SimpleDecoder final : public FolderDecoder {
 public:
  SimpleDecoder(std::unique_ptr<Codec> codec, PackInput in, std::uint64_t size, std::optional<std::uint64_t> convert)
      : codec_(std::move(codec)), in_(std::move(in)), left_(size), convert_(convert) {
    // The stage is needed only when converting; without a filter the codec writes straight into
    // the caller's span.
    if (convert_) stage_.resize(kStageSize);
  }

  sys::Result<std::size_t, ReadError> read(std::span<std::uint8_t> out) override {
    if (!convert_) {
      if (left_ == 0 || out.empty()) return 0;
      // Never asks for more than the folder still owes, which is what stops the coders that can't
      // see their own end.
      const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
      if (ended_) return fail(ReadError::damaged());
      auto step = pass(*codec_, in_, out.first(room));
      if (!step) return fail(step.error());
      left_ -= step->produced;
      if (step->end) ended_ = true;
      // The coder ended before the recorded size was reached. Returning 0 here would look like a
      // normal end to the caller.
      if (step->produced == 0 && left_ > 0) return fail(ReadError::damaged());
      return step->produced;
    }
    // A loop, since one refill may leave nothing to hand out: if the codec gives 3 bytes and the
    // converter can't finish them, all 3 are held back and another pass is needed.
    while (ready_ == ready_end_) {
      if (left_ == 0) return 0;
      if (!refill()) return fail(error_);
    }
    const std::size_t n = std::min(out.size(), ready_end_ - ready_);
    std::memcpy(out.data(), stage_.data() + ready_, n);
    ready_ += n;
    return n;
  }

 private:
  // One pass: held-back bytes to the front, decode after them, convert, hold back a short tail.
  bool refill() {
    std::size_t n = held_count_;
    std::memcpy(stage_.data(), held_.data(), n);
    held_count_ = 0;
    // left_ still includes the held bytes, because they were decoded but not handed out. Of 100000
    // bytes, a first pass that decodes 65536 and holds 4 leaves left_ at 34468; the next one
    // starts with n = 4 and decodes at most 34464.
    const std::uint64_t to_decode = left_ - n;
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(stage_.size() - n, to_decode));
    bool end = to_decode == 0;
    if (room > 0) {
      if (ended_) {
        error_ = ReadError::damaged();
        return false;
      }
      auto step = pass(*codec_, in_, std::span<std::uint8_t>(stage_).subspan(n, room));
      if (!step) {
        error_ = step.error();
        return false;
      }
      if (step->produced == 0) {
        error_ = ReadError::damaged();
        return false;
      }
      n += step->produced;
      ended_ = step->end;
      // Either the coder says it has ended or this pass has completed the recorded size. In both
      // cases no later bytes can finish an instruction, so nothing may be held back.
      end = ended_ || step->produced == to_decode;
    }
    // Converts the held bytes again together with the new ones; ip_ and state_ carry the
    // converter's position from pass to pass.
    const std::size_t converted = __archive_clean_bcj_decode(*convert_, &ip_, &state_, stage_.data(), n);
    const std::size_t tail = n - std::min(converted, n);
    std::size_t ready = n;
    // Only a tail that fits held_ waits for more data. A longer one, or the tail at the very end,
    // is handed out as the converter left it.
    if (tail >= 1 && tail <= held_.size() && !end) {
      std::memcpy(held_.data(), stage_.data() + (n - tail), tail);
      held_count_ = tail;
      ready = n - tail;
    }
    ready_ = 0;
    ready_end_ = ready;
    // Reduced by the bytes made ready, not by those decoded, so the held tail is counted when a
    // later pass releases it.
    left_ -= ready;
    return true;
  }

  std::unique_ptr<Codec> codec_;
  PackInput in_;
  std::uint64_t left_;
  std::optional<std::uint64_t> convert_;
  bool ended_ = false;
  Bytes stage_;
  std::size_t ready_ = 0;
  std::size_t ready_end_ = 0;
  std::array<std::uint8_t, 16> held_{};  // an IA-64 bundle is the longest unit
  std::size_t held_count_ = 0;
  std::uint32_t ip_ = 0;
  std::uint32_t state_ = 0;
  // Where refill leaves its reason, as it returns only a bool; meaningful just after it returned
  // false.
  ReadError error_;
};

// The four-stream x86 converter: the main stream decoded piecewise, the other three held whole.
class Bcj2Decoder final : public FolderDecoder {
 public:
  Bcj2Decoder(std::unique_ptr<Codec> main, PackInput in, std::uint64_t main_size, std::array<Bytes, 3> side,
              std::uint64_t limit)
      : main_(std::move(main)), in_(std::move(in)), main_left_(main_size), side_(std::move(side)), limit_(limit) {
    // A fixed window on the decoded main stream: bytes between main_pos_ and main_len_ still wait
    // for the converter, and the space behind them is refilled from the codec.
    main_buffer_.resize(kStageSize);
  }

  sys::Result<std::size_t, ReadError> read(std::span<std::uint8_t> out) override {
    for (;;) {
      if (out_pos_ >= limit_ || out.empty()) return 0;
      archive_clean_bcj2_call call{};
      call.streams[0] = main_buffer_.data() + main_pos_;
      call.lengths[0] = main_len_ - main_pos_;
      // The converter's stream 0 is the main stream, so side stream i goes in as stream i + 1, and
      // the consumed counts come back shifted in the same way.
      for (std::size_t i = 0; i < 3; ++i) {
        call.streams[i + 1] = side_[i].data() + side_pos_[i];
        call.lengths[i + 1] = side_[i].size() - side_pos_[i];
      }
      call.output = out.data();
      // Capped at the folder's recorded size, measured from out_pos_, which the converter advances
      // through the pointer below.
      call.output_size = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), limit_ - out_pos_));
      call.probs = probs_.data();
      call.range = &range_;
      call.code = &code_;
      call.prev_byte = &prev_byte_;
      call.state = &state_;
      call.out_pos = &out_pos_;
      call.held = held_.data();
      call.held_count = &held_count_;
      const std::ptrdiff_t written = __archive_clean_bcj2_decode(&call);
      if (written < 0) return fail(ReadError::damaged("BCJ2 conversion failed"));
      main_pos_ += call.consumed[0];
      for (std::size_t i = 0; i < 3; ++i) side_pos_[i] += call.consumed[i + 1];
      if (written > 0) return static_cast<std::size_t>(written);
      // Nothing came out: the converter wants more of the main stream.
      if (main_pos_ < main_len_ && call.consumed[0] > 0) continue;
      // The converter wants more but the main stream has been decoded to its full size, so the
      // output can't reach limit_.
      if (main_left_ == 0) return fail(ReadError::damaged());
      // Unread main bytes move to the front before decoding goes on. With 65536 bytes in the
      // buffer and 65533 consumed, 3 are kept and up to 65533 new ones follow them.
      const std::size_t keep = main_len_ - main_pos_;
      std::memmove(main_buffer_.data(), main_buffer_.data() + main_pos_, keep);
      main_pos_ = 0;
      main_len_ = keep;
      const auto room =
          static_cast<std::size_t>(std::min<std::uint64_t>(main_buffer_.size() - keep, main_left_));
      auto step = pass(*main_, in_, std::span<std::uint8_t>(main_buffer_).subspan(keep, room));
      if (!step) return fail(step.error());
      if (step->produced == 0) return fail(ReadError::damaged());
      main_len_ += step->produced;
      main_left_ -= step->produced;
    }
  }

 private:
  std::unique_ptr<Codec> main_;
  PackInput in_;
  std::uint64_t main_left_;
  std::array<Bytes, 3> side_;
  std::array<std::size_t, 3> side_pos_{};
  std::uint64_t limit_;
  Bytes main_buffer_;
  std::size_t main_pos_ = 0;
  std::size_t main_len_ = 0;
  // From here to held_count_ lies the converter's working state, lent to it by address on each
  // call. It must outlive the single call, as a read may stop anywhere in the output.
  std::array<std::uint16_t, 258> probs_{};
  std::uint32_t range_ = 0;
  std::uint32_t code_ = 0;
  std::uint8_t prev_byte_ = 0;
  std::uint32_t state_ = 0;
  std::uint64_t out_pos_ = 0;
  std::array<std::uint8_t, 4> held_{};
  std::size_t held_count_ = 0;
};

// Index of the coder owning out-stream `out`, or of in-stream `in`.
std::optional<std::size_t> coder_of_out(const Folder& f, std::uint64_t out) {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < f.coders.size(); ++i) {
    // Streams are numbered across the folder in coder order, so each coder owns a run of indexes
    // starting at the sum of the counts before it. With one output each, out-stream 1 belongs to
    // coder 1.
    if (out < at + f.coders[i].out_streams) return i;
    at += f.coders[i].out_streams;
  }
  return std::nullopt;
}

// With in-stream counts of 4, 1 and 1, the coder at index 2 starts at in-stream 5.
std::uint64_t first_in_of(const Folder& f, std::size_t coder) {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < coder; ++i) at += f.coders[i].in_streams;
  return at;
}

std::uint64_t first_out_of(const Folder& f, std::size_t coder) {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < coder; ++i) at += f.coders[i].out_streams;
  return at;
}

// The result is the place within packed_in, which is also the index into the packed streams: for
// packed_in of 2 and 6, in-stream 6 is packed stream 1.
std::optional<std::size_t> packed_index(const Folder& f, std::uint64_t in) {
  for (std::size_t i = 0; i < f.packed_in.size(); ++i)
    if (f.packed_in[i] == in) return i;
  return std::nullopt;
}

std::optional<std::uint64_t> bound_out(const Folder& f, std::uint64_t in) {
  for (const BindPair& p : f.bind_pairs)
    if (p.in_index == in) return p.out_index;
  return std::nullopt;
}

// What feeds one in-stream: a single-stream coder over a packed stream, or the packed stream.
struct Source {
  const FolderCoder* coder = nullptr;  // null: the packed bytes as they are
  std::size_t packed = 0;
  std::uint64_t size = 0;  // its decoded size
};

// Copy coders may stand in the chain between a packed stream and the in-stream (some writers put
// one before each of BCJ2's inputs); they change nothing, so only one other coder may be among them.
std::optional<Source> source_of(const Folder& f, std::uint64_t in, std::span<const PackedStream> packed) {
  // Without a coder in between, the decoded size is simply the packed size.
  if (auto p = packed_index(f, in)) {
    if (*p >= packed.size()) return std::nullopt;
    return Source{nullptr, *p, packed[*p].size};
  }
  const auto top = bound_out(f, in);
  if (!top || *top >= f.unpack_sizes.size()) return std::nullopt;
  const FolderCoder* coder = nullptr;
  std::optional<std::uint64_t> out = top;
  // Walks from the in-stream back towards the packed stream, one coder a step. The bound matters
  // because bind pairs come from the archive and could form a ring; a chain without repeats can't
  // need more steps than there are coders.
  for (std::size_t steps = 0; steps <= f.coders.size(); ++steps) {
    const auto c = coder_of_out(f, *out);
    if (!c || f.coders[*c].in_streams != 1 || f.coders[*c].out_streams != 1) return std::nullopt;
    if (f.coders[*c].id != method::kCopy) {
      if (coder != nullptr) return std::nullopt;
      coder = &f.coders[*c];
    }
    const std::uint64_t coder_in = first_in_of(f, *c);
    if (const auto p = packed_index(f, coder_in)) {
      if (*p >= packed.size()) return std::nullopt;
      // The size is that of the out-stream nearest the converter. For BCJ2 fed by copy, fed by
      // LZMA, that is copy's output size, with LZMA returned as the coder.
      return Source{coder, *p, f.unpack_sizes[*top]};
    }
    out = bound_out(f, coder_in);
    if (!out) return std::nullopt;
  }
  return std::nullopt;
}

const ReadError kManyFilters =
    ReadError::unsupported("The file content is encoded with many filters, but currently not supported", Status::fatal);

sys::Result<std::unique_ptr<FolderDecoder>, ReadError> open_bcj2(const Folder& f, std::size_t k,
                                                                 std::span<const PackedStream> packed,
                                                                 const ReadAt& read_at) {
  const ReadError bad_form = ReadError::unsupported("Unsupported form of BCJ2 streams", Status::fatal);
  if (f.coders[k].in_streams != 4 || f.coders[k].out_streams != 1) return fail(bad_form);
  // The converter's four inputs are consecutive in-streams from here on; the first is the main
  // stream and the other three are the side streams.
  const std::uint64_t base = first_in_of(f, k);
  std::array<Source, 4> sources;
  for (std::size_t j = 0; j < 4; ++j) {
    const auto s = source_of(f, base + j, packed);
    if (!s) return fail(bad_form);
    sources[j] = *s;
  }
  std::array<Bytes, 3> side;
  for (std::size_t j = 1; j < 4; ++j) {
    const Source& s = sources[j];
    // Checked before the resize below, since the size is read from the archive and would otherwise
    // decide how much memory is taken.
    if (s.size > kSideStreamLimit) return fail(no_memory());
    const FolderCoder copy{};
    auto codec = open_codec(s.coder != nullptr ? *s.coder : copy, nullptr);
    if (!codec) return fail(codec.error());
    SimpleDecoder decoder(std::move(*codec), PackInput(read_at, packed[s.packed]), s.size, std::nullopt);
    Bytes& bytes = side[j - 1];
    bytes.resize(static_cast<std::size_t>(s.size));
    std::size_t at = 0;
    while (at < bytes.size()) {
      auto got = decoder.read(std::span<std::uint8_t>(bytes).subspan(at));
      if (!got) return fail(got.error());
      // read() returns 0 only when its own count is used up, so stopping short of the buffer's
      // size is treated as damage rather than looping forever.
      if (*got == 0) return fail(ReadError::damaged());
      at += *got;
    }
  }
  const FolderCoder copy{};
  const FolderCoder& main = sources[0].coder != nullptr ? *sources[0].coder : copy;
  // Passed along as the filter so that open_codec checks the main coder as part of a filtered
  // folder; no conversion is added to the codec for it.
  const FolderCoder bcj2{method::kBcj2, 4, 1, {}};
  auto codec = open_codec(main, &bcj2);
  if (!codec) return fail(codec.error());
  const auto out = first_out_of(f, k);
  if (out >= f.unpack_sizes.size()) return fail(bad_form);
  return std::unique_ptr<FolderDecoder>(std::make_unique<Bcj2Decoder>(
      std::move(*codec), PackInput(read_at, packed[sources[0].packed]), sources[0].size, std::move(side),
      f.unpack_sizes[out]));
}

}  // namespace

sys::Result<std::unique_ptr<FolderDecoder>, ReadError> FolderDecoder::open(const Folder& folder,
                                                                          std::span<const PackedStream> packed,
                                                                          ReadAt read_at,
                                                                          const DecodeThreads& threads) {
  // Each coder is looked at before the shape is judged, so an encrypted folder is reported as
  // encrypted even if its number of coders would be refused too.
  std::size_t bcj2 = 0;
  std::optional<std::size_t> bcj2_at;
  for (std::size_t i = 0; i < folder.coders.size(); ++i) {
    const FolderCoder& c = folder.coders[i];
    if (method::is_encryption(c.id))
      return fail(ReadError{ReadError::Kind::encrypted, fmt::format("Crypto codec not supported yet (ID: 0x{:X})", c.id),
                            Status::failed});
    if (c.id == method::kBcj2) {
      ++bcj2;
      bcj2_at = i;
    }
  }
  // Without BCJ2 one or two coders are accepted. With exactly one BCJ2 the count is open, because
  // its inputs bring their own coders, and source_of checks each chain.
  if (folder.coders.empty() || bcj2 > 1 || (folder.coders.size() > 2 && bcj2 == 0)) return fail(kManyFilters);
  if (bcj2_at) return open_bcj2(folder, *bcj2_at, packed, read_at);

  const std::uint64_t size = folder.unpack_size();
  if (folder.coders.size() == 1) {
    const FolderCoder& c = folder.coders[0];
    if (c.in_streams != 1 || c.out_streams != 1 || packed.size() != 1) return fail(kManyFilters);
    auto codec = open_codec(c, nullptr);
    if (!codec) return fail(codec.error());
    // An empty result from the parallel decoder is no error: control falls through and the codec
    // already opened decodes the stream sequentially.
    if (c.id == method::kLzma2 && threads.threads > 1) {
      // The codec was opened only to refuse what the sequential decoder refuses.
      if (auto parallel = open_parallel_lzma2(c, packed[0], size, read_at, threads)) return std::move(*parallel);
    }
    return std::unique_ptr<FolderDecoder>(
        std::make_unique<SimpleDecoder>(std::move(*codec), PackInput(read_at, packed[0]), size, std::nullopt));
  }
  // Two coders: the data coder reads the packed stream, the filter reads the data coder.
  const auto main_out = folder.main_out();
  // The coder that owns the final output is taken as the filter, wherever it stands in the list.
  // With just two coders, 1 minus its index is the other one.
  const auto filter_at = main_out ? coder_of_out(folder, *main_out) : std::nullopt;
  if (!filter_at || packed.size() != 1) return fail(kManyFilters);
  const FolderCoder& filter = folder.coders[*filter_at];
  const FolderCoder& codec = folder.coders[1 - *filter_at];
  if (filter.in_streams != 1 || filter.out_streams != 1 || codec.in_streams != 1 || codec.out_streams != 1)
    return fail(kManyFilters);
  // Here the names are swapped against the roles: filter is the data coder and gets opened, while
  // codec is the branch filter, whose id goes to PackInput to convert the bytes before decoding.
  if (converts_packed(codec.id, filter.id)) {
    // The other way round: the branch filter reads the packed stream, the data coder reads it.
    auto opened = open_codec(filter, nullptr);
    if (!opened) return fail(opened.error());
    return std::unique_ptr<FolderDecoder>(std::make_unique<SimpleDecoder>(
        std::move(*opened), PackInput(read_at, packed[0], codec.id), size, std::nullopt));
  }
  // Two data coders in a row are refused in here, because the second one's id is not among the
  // filters that open_codec accepts.
  auto opened = open_codec(codec, &filter);
  if (!opened) return fail(opened.error());
  std::optional<std::uint64_t> convert;
  // Must agree with LzmaCodec::open, which asks the same question. If the answers differed, the
  // data would be converted twice or not at all.
  if (converts_itself(codec.id, filter.id)) convert = filter.id;
  return std::unique_ptr<FolderDecoder>(
      std::make_unique<SimpleDecoder>(std::move(*opened), PackInput(read_at, packed[0]), size, convert));
}

sys::Result<Bytes, ReadError> decode_whole(const Folder& folder, std::span<const PackedStream> packed,
                                           const ReadAt& read_at, std::uint64_t limit) {
  const std::uint64_t size = folder.unpack_size();
  // Compared before anything is opened or allocated, as the size comes from the archive.
  if (size > limit) return fail(ReadError::damaged());
  auto decoder = FolderDecoder::open(folder, packed, read_at);
  if (!decoder) return fail(decoder.error());
  Bytes bytes(static_cast<std::size_t>(size));
  std::size_t at = 0;
  // One read may return only part of the data. A size of 0 skips the loop and gives an empty
  // result, but only after open() has accepted the folder.
  while (at < bytes.size()) {
    auto got = (*decoder)->read(std::span<std::uint8_t>(bytes).subspan(at));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(ReadError::damaged());
    at += *got;
  }
  return bytes;
}

}  // namespace foreign::sevenzip
