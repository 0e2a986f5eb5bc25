/*
 * Packs plain bytes for a 7-Zip archive by storing them or with deflate, bzip2 or zstd, and parses
 * the option texts for method, level and thread count. make_coder checks the level, then builds
 * and starts one coder; its user calls feed for each piece of input and finish once at the end.
 * The compressing coders write straight into the room lent by PackBuffer and report how much they
 * filled. Library state stays in the coder between calls and is released by its destructor, while
 * failures come back as WriteError values.
 */
#include "foreign/sevenzip/coder.hpp"

#include <bzlib.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>

namespace foreign::sevenzip {

namespace {

using Kind = WriteError::Kind;

WriteError error(Kind kind, std::string detail) { return WriteError{kind, std::move(detail)}; }

// zlib and bzip2 count their input in unsigned int.
constexpr std::size_t kMaxStep = UINT_MAX;

// Holds nothing back: each feed appends its input unchanged, so finish has nothing to flush.
class CopyCoder final : public Coder {
 public:
  std::vector<std::uint8_t> id() const override { return {0x00}; }
  std::vector<std::uint8_t> properties() const override { return {}; }
  sys::Result<void, WriteError> feed(std::span<const std::uint8_t> plain, PackBuffer& out) override {
    return out.append(plain);
  }
  sys::Result<void, WriteError> finish(PackBuffer&) override { return {}; }
};

// zlib and bzip2 are driven alike: input in steps their unsigned counters can hold, output into
// whatever room the buffer has, and a finishing call repeated until the stream says it ended.
// `Library` supplies `give(input)`, `input_left()` and `compress(room, finishing)`, which answers
// the bytes it produced and whether the stream ended.
template <typename Library>
class SteppedCoder : public Coder {
 public:
  // With a 32-bit unsigned int, 5 GiB goes in as a step of 4294967295 bytes and one of 1073741825.
  // Empty input makes no library call.
  sys::Result<void, WriteError> feed(std::span<const std::uint8_t> plain, PackBuffer& out) override {
    while (!plain.empty()) {
      const std::size_t step = std::min(plain.size(), kMaxStep);
      library().give(plain.first(step));
      // One call may stop early because the room is full, so it repeats until the step is used up.
      // It must not run once more after that: bzip2 answers a BZ_RUN call that makes no progress
      // with an error.
      while (library().input_left() > 0) {
        if (auto r = run(false, out); !r) return r;
      }
      plain = plain.subspan(step);
    }
    return {};
  }

  sys::Result<void, WriteError> finish(PackBuffer& out) override {
    // feed has already consumed all its input, so this drops no data. It also clears the pointer
    // to the caller's memory and keeps the input count at 0 through the finishing calls, as bzip2
    // requires it not to change between them.
    library().give({});
    for (;;) {
      if (auto r = run(true, out); !r) return r;
      if (ended_) return {};
    }
  }

 protected:
  struct Step {
    std::size_t produced = 0;
    bool ended = false;
    bool failed = false;
  };

 private:
  // Valid only because each derived class passes itself as `Library`; the calls are then resolved
  // without virtual functions.
  Library& library() { return static_cast<Library&>(*this); }

  sys::Result<void, WriteError> run(bool finishing, PackBuffer& out) {
    auto space = out.room();
    if (!space) return sys::fail(space.error());
    // The room is capped as well, since the libraries count output space in unsigned int too.
    const Step step = library().compress(space->first(std::min(space->size(), kMaxStep)), finishing);
    // Booked before the failure check, so the buffer's count matches what the library wrote even
    // when the step fails.
    out.produced(step.produced);
    if (step.failed) return sys::fail(error(Kind::coder, std::string(Library::kFailure)));
    ended_ = step.ended;
    return {};
  }

  bool ended_ = false;
};

class DeflateCoder final : public SteppedCoder<DeflateCoder> {
 public:
  static constexpr std::string_view kFailure = "deflate compression failed";

  ~DeflateCoder() override {
    // Only a stream that deflateInit2 accepted may be ended.
    if (started_) ::deflateEnd(&stream_);
  }

  sys::Result<void, WriteError> start(int level) {
    // Negative window bits ask for raw deflate with a 32 KiB window, without zlib's header and
    // checksum trailer.
    const int rc = ::deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) return sys::fail(error(Kind::no_memory, "Can't allocate memory for deflate compression"));
    if (rc != Z_OK) return sys::fail(error(Kind::coder_start, "Internal error initializing deflate compression"));
    started_ = true;
    return {};
  }

  std::vector<std::uint8_t> id() const override { return {0x04, 0x01, 0x08}; }
  std::vector<std::uint8_t> properties() const override { return {}; }

  void give(std::span<const std::uint8_t> input) {
    // The cast only satisfies zlib's non-const field; deflate reads its input and does not change
    // it.
    stream_.next_in = input.empty() ? nullptr : const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
  }
  std::size_t input_left() const { return stream_.avail_in; }

  Step compress(std::span<std::uint8_t> room, bool finishing) {
    stream_.next_out = room.data();
    stream_.avail_out = static_cast<uInt>(room.size());
    const int rc = ::deflate(&stream_, finishing ? Z_FINISH : Z_NO_FLUSH);
    // If 65000 of 65536 bytes of room are left, 536 were produced. Z_BUF_ERROR only means that no
    // progress was possible in this call, so it does not count as a failure.
    return Step{room.size() - stream_.avail_out, rc == Z_STREAM_END,
                rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR};
  }

 private:
  // zlib's internal state points back to this struct, so a started coder must stay at its address;
  // make_coder creates it on the heap before starting it.
  z_stream stream_{};
  bool started_ = false;
};

class Bzip2Coder final : public SteppedCoder<Bzip2Coder> {
 public:
  static constexpr std::string_view kFailure = "bzip2 compression failed";

  ~Bzip2Coder() override {
    if (started_) ::BZ2_bzCompressEnd(&stream_);
  }

  // Level 0, which make_coder lets through, is raised to 1 because bzip2 refuses a block size of
  // 0.
  sys::Result<void, WriteError> start(int level) {
    // The level picks the block size in units of 100 kB, 1 to 9.
    const int rc = ::BZ2_bzCompressInit(&stream_, std::max(level, 1), 0, 0);
    if (rc == BZ_MEM_ERROR) return sys::fail(error(Kind::no_memory, "Can't allocate memory for bzip2 compression"));
    if (rc != BZ_OK) return sys::fail(error(Kind::coder_start, "Internal error initializing bzip2 compression"));
    started_ = true;
    return {};
  }

  std::vector<std::uint8_t> id() const override { return {0x04, 0x02, 0x02}; }
  std::vector<std::uint8_t> properties() const override { return {}; }

  void give(std::span<const std::uint8_t> input) {
    stream_.next_in = input.empty() ? nullptr : reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data()));
    stream_.avail_in = static_cast<unsigned>(input.size());
  }
  std::size_t input_left() const { return stream_.avail_in; }

  Step compress(std::span<std::uint8_t> room, bool finishing) {
    stream_.next_out = reinterpret_cast<char*>(room.data());
    stream_.avail_out = static_cast<unsigned>(room.size());
    const int rc = ::BZ2_bzCompress(&stream_, finishing ? BZ_FINISH : BZ_RUN);
    // BZ_FINISH_OK means output is still pending, so finish calls again; only BZ_STREAM_END ends
    // its loop.
    return Step{room.size() - stream_.avail_out, rc == BZ_STREAM_END,
                rc != BZ_STREAM_END && rc != BZ_RUN_OK && rc != BZ_FINISH_OK};
  }

 private:
  bz_stream stream_{};
  bool started_ = false;
};

// Needs no stepping, as zstd counts in size_t, and its return value tells finish whether anything
// is left to write.
class ZstdCoder final : public Coder {
 public:
  explicit ZstdCoder(int level) : level_(level) {}
  // ZSTD_freeCCtx accepts null, so a coder that never got its context needs no flag.
  ~ZstdCoder() override { ::ZSTD_freeCCtx(context_); }

  sys::Result<void, WriteError> start() {
    context_ = ::ZSTD_createCCtx();
    if (context_ == nullptr) return sys::fail(error(Kind::no_memory, "Can't allocate memory for zstd compression"));
    // No worker threads: the helper that runs this writer may not create any.
    if (ZSTD_isError(::ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level_)) ||
        ZSTD_isError(::ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, 0)))
      return sys::fail(error(Kind::coder_start, "Internal error initializing zstd compression"));
    return {};
  }

  std::vector<std::uint8_t> id() const override { return {0x04, 0xF7, 0x11, 0x01}; }
  std::vector<std::uint8_t> properties() const override {
    // The level is stored modulo 256: 3 stays 3, and -5 becomes 251.
    return {ZSTD_VERSION_MAJOR, ZSTD_VERSION_MINOR, static_cast<std::uint8_t>(level_), 0, 0};
  }

  sys::Result<void, WriteError> feed(std::span<const std::uint8_t> plain, PackBuffer& out) override {
    ZSTD_inBuffer in{plain.data(), plain.size(), 0};
    // zstd advances in.pos itself and may take input without producing output, so progress is
    // measured on the input side.
    while (in.pos < in.size) {
      auto r = run(in, ZSTD_e_continue, out);
      if (!r) return sys::fail(r.error());
    }
    return {};
  }

  sys::Result<void, WriteError> finish(PackBuffer& out) override {
    ZSTD_inBuffer in{nullptr, 0, 0};
    for (;;) {
      // Ending the frame may take several calls when the room is small. With no input at all this
      // still writes a valid empty frame.
      auto r = run(in, ZSTD_e_end, out);
      if (!r) return sys::fail(r.error());
      if (*r == 0) return {};
    }
  }

 private:
  // One call of the compressor; answers what it still holds back (0 once a frame is complete).
  sys::Result<std::size_t, WriteError> run(ZSTD_inBuffer& in, ZSTD_EndDirective mode, PackBuffer& out) {
    auto space = out.room();
    if (!space) return sys::fail(space.error());
    ZSTD_outBuffer buffer{space->data(), space->size(), 0};
    const std::size_t rc = ::ZSTD_compressStream2(context_, &buffer, &in, mode);
    out.produced(buffer.pos);
    if (ZSTD_isError(rc))
      return sys::fail(error(Kind::coder, fmt::format("zstd compression failed: {}", ::ZSTD_getErrorName(rc))));
    return rc;
  }

  int level_;
  ZSTD_CCtx* context_ = nullptr;
};

// A whole decimal integer, with an optional sign.
std::optional<long> decimal(std::string_view text) {
  // from_chars takes a minus sign but no plus, so the plus is removed here; "+5" gives 5, while
  // "+-5" is refused.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses trailing characters, as in "12x", and numbers that overflow long.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// No name means copy. Only the listed spellings match, so "Zstd" is unknown, while the LZMA and
// PPMd names get an error of their own.
sys::Result<Method, WriteError> parse_method(std::optional<std::string_view> name) {
  if (!name) return Method::copy;
  const std::string_view n = *name;
  if (n == "copy" || n == "COPY" || n == "store" || n == "STORE") return Method::copy;
  if (n == "deflate" || n == "DEFLATE") return Method::deflate;
  if (n == "bzip2" || n == "BZIP2") return Method::bzip2;
  if (n == "zstd" || n == "ZSTD") return Method::zstd;
  const char* unsupported = nullptr;
  if (n == "lzma1" || n == "LZMA1") unsupported = "lzma1";
  else if (n == "lzma2" || n == "LZMA2") unsupported = "lzma2";
  else if (n == "ppmd" || n == "PPMD" || n == "PPMd") unsupported = "ppmd";
  if (unsupported != nullptr)
    return sys::fail(error(Kind::unsupported_method,
                           fmt::format("`{}' compression not supported on this platform", unsupported)));
  return sys::fail(error(Kind::unknown_method, fmt::format("Unknown compression name: `{}'", n)));
}

sys::Result<int, WriteError> parse_level(std::optional<std::string_view> text) {
  const std::string_view shown = text.value_or("");
  const auto value = text ? decimal(*text) : std::nullopt;
  if (!value)
    return sys::fail(error(Kind::bad_option_value, fmt::format("compression-level option value `{}' is not an integer", shown)));
  // The range is zstd's, stretched to include 0 if needed. Level 15 passes here, and make_coder
  // refuses it for deflate and bzip2, where the method is known.
  const long lowest = std::min(0, ::ZSTD_minCLevel());
  const long highest = ::ZSTD_maxCLevel();
  if (*value < lowest || *value > highest)
    return sys::fail(error(Kind::bad_option_value, fmt::format("compression-level option value `{}' out of range", *value)));
  return static_cast<int>(*value);
}

sys::Result<int, WriteError> parse_threads(std::optional<std::string_view> text) {
  const auto value = text ? decimal(*text) : std::nullopt;
  // Zero is accepted; a missing, negative or non-numeric value is not.
  if (!value || *value < 0 || *value > INT_MAX)
    return sys::fail(error(Kind::bad_option_value, fmt::format("threads option value `{}' is invalid", text.value_or(""))));
  return static_cast<int>(*value);
}

sys::Result<std::unique_ptr<Coder>, WriteError> make_coder(const CoderSettings& settings) {
  // Copy and zstd skip this check; zstd takes its level from zstd_level instead.
  if ((settings.method == Method::deflate || settings.method == Method::bzip2) &&
      (settings.level < 0 || settings.level > 9))
    return sys::fail(error(Kind::coder_start,
                           fmt::format("compression-level option value `{}' out of range 0-9", settings.level)));
  switch (settings.method) {
    case Method::copy:
      return std::make_unique<CopyCoder>();
    case Method::deflate: {
      auto coder = std::make_unique<DeflateCoder>();
      // A coder is handed out only once started; on failure the unique_ptr destroys it, and its
      // destructor releases just what was set up.
      if (auto r = coder->start(settings.level); !r) return sys::fail(r.error());
      return coder;
    }
    case Method::bzip2: {
      auto coder = std::make_unique<Bzip2Coder>();
      if (auto r = coder->start(settings.level); !r) return sys::fail(r.error());
      return coder;
    }
    case Method::zstd: {
      auto coder = std::make_unique<ZstdCoder>(settings.zstd_level);
      if (auto r = coder->start(); !r) return sys::fail(r.error());
      return coder;
    }
  }
  // Reached only when the method has no case above.
  return sys::fail(error(Kind::coder_start, "Internal error initializing compression library"));
}

}  // namespace foreign::sevenzip
