/*
 * Turns chunks of plain bytes into stored bytes and back, and decides per file and per chunk
 * whether compression is worth keeping. CodecSet is built once from the format table and settings;
 * its choose() picks store or zstd for a file, ChunkEncoder applies that choice chunk by chunk,
 * and ChunkDecoder looks the codec up again by id. Zstd frames are checked against the expected
 * size and window before they are decoded. The zstd contexts and the compressor's output room are
 * per thread, so the codec objects themselves stay const and can be shared.
 */
#include "core-codec/codec.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, for the window size of a frame
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "sys/checked.hpp"
#include "sys/fill_later.hpp"

namespace core_codec {

// The kind decides which of the text and the three numbers mean anything; each case must read them
// in the order its factory function stored them.
std::string CodecError::display() const {
  switch (kind_) {
    case Kind::UnknownCodec: return fmt::format("невідомий кодек {}", a_);
    case Kind::NeedsNewer: return fmt::format("кодек «{}» ({}) потребує новішої версії", text_, a_);
    case Kind::DictUnsupported: return fmt::format("словники zstd не підтримано (функція «{}»)", text_);
    case Kind::RegistryMismatch: return fmt::format("реєстр: {}", text_);
    case Kind::ChunkSizeOutOfRange: return fmt::format("розмір чанка 2^{} поза межами 2^{}…2^{}", a_, b_, c_);
    case Kind::ChunkTooLarge: return fmt::format("чанк {} Б більший за межу {} Б", a_, b_);
    case Kind::ChunkOutOfRange: return fmt::format("чанк {} поза межами запису ({} чанків)", a_, b_);
    case Kind::Corrupt: return fmt::format("збережений чанк пошкоджено: {}", text_);
    case Kind::SizeMismatch: return fmt::format("після розпакування {} Б, очікувалось {} Б", a_, b_);
    case Kind::CompressFailed: return fmt::format("стиснення не вдалося: {}", text_);
  }
  return {};
}

CodecSettings CodecSettings::from_defaults(const registry::defaults::Defaults& defaults) {
  CodecSettings settings;
  settings.chunk_log2_min = defaults.limits.chunk_size_log2.min;
  settings.chunk_log2_max = defaults.limits.chunk_size_log2.max;
  settings.keep_ratio = defaults.compress.keep_ratio;
  settings.precompressed = defaults.types.precompressed;
  return settings;
}

// --- Chunk geometry ------------------------------------------------------------------------------

Result<ChunkGeometry> ChunkGeometry::create(std::uint8_t log2, const CodecSettings& settings) {
  // The test against 63 stands apart from the settings because the bounds are 8-bit values that
  // could allow more, and shifting a 64-bit one by 64 or more is undefined.
  if (log2 > 63 || log2 < settings.chunk_log2_min || log2 > settings.chunk_log2_max) {
    return sys::fail(CodecError::chunk_size_out_of_range(log2, settings.chunk_log2_min,
                                                         settings.chunk_log2_max));
  }
  return ChunkGeometry(std::uint64_t{1} << log2, log2);
}

// Rounds up by testing the remainder; adding chunk_size_ - 1 first could overflow near 2^64. With
// 65536-byte chunks, 65537 bytes give 1 + 1 = 2 chunks, and an empty entry gives 0.
std::uint64_t ChunkGeometry::chunk_count(std::uint64_t size) const {
  return size / chunk_size_ + (size % chunk_size_ != 0 ? 1 : 0);
}

Result<std::uint64_t> ChunkGeometry::plain_len(std::uint64_t size, std::uint64_t index) const {
  const std::uint64_t count = chunk_count(size);
  if (index >= count) return sys::fail(CodecError::chunk_out_of_range(index, count));
  // As index is below count, this product is below size, so the subtraction cannot wrap. For
  // 150000 bytes in chunks of 65536 there are 3 chunks, and index 2 yields min(65536, 150000 -
  // 131072) = 18928.
  const std::uint64_t before = sys::checked::saturating_mul(index, chunk_size_);
  return std::min(chunk_size_, size - before);
}

// --- Store ---------------------------------------------------------------------------------------

Result<void> Store::compress(Bytes plain, std::int32_t /*level*/, Buffer& out) const {
  out.assign(plain.begin(), plain.end());
  return {};
}

Result<void> Store::decompress(Bytes stored, std::uint64_t expected, Buffer& out) const {
  // Cleared before the size test, so a failure leaves nothing of an earlier chunk behind.
  out.clear();
  if (stored.size() != expected) return sys::fail(CodecError::size_mismatch(stored.size(), expected));
  out.assign(stored.begin(), stored.end());
  return {};
}

Result<void> Store::decompress_into(Bytes stored, std::span<std::uint8_t> out) const {
  // A span cannot grow, so the lengths must agree before the copy; a longer input would write past
  // its end.
  if (stored.size() != out.size()) return sys::fail(CodecError::size_mismatch(stored.size(), out.size()));
  std::copy(stored.begin(), stored.end(), out.begin());
  return {};
}

// --- Zstd ----------------------------------------------------------------------------------------

namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxFree>;
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// One context of each kind per thread, reused across chunks. A call takes the context out of
// its slot, so a nested or re-entrant call simply makes a fresh one.
thread_local CCtxPtr t_cctx;
thread_local DCtxPtr t_dctx;
// The compressor's output room, as large as the largest bound met on this thread.
thread_local std::vector<std::uint8_t, sys::FillLaterAllocator<std::uint8_t>> t_room;

std::string zstd_text(std::size_t code) { return ZSTD_getErrorName(code); }

// Turns zstd's error code into a CompressFailed error, so compress() can stop at the first
// parameter that is refused.
Result<void> set_param(ZSTD_CCtx* ctx, ZSTD_cParameter param, int value) {
  const std::size_t rc = ZSTD_CCtx_setParameter(ctx, param, value);
  if (ZSTD_isError(rc) != 0U) return sys::fail(CodecError::compress_failed(zstd_text(rc)));
  return {};
}

}  // namespace

Result<void> Zstd::compress(Bytes plain, std::int32_t level, Buffer& out) const {
  CCtxPtr ctx = std::move(t_cctx);
  if (!ctx) ctx.reset(ZSTD_createCCtx());
  if (!ctx) return sys::fail(CodecError::compress_failed("ZSTD_createCCtx"));

  // Parameters stay set in a reused context, and the previous call on this thread may have come
  // from a codec with another level or window. All five are therefore set again for every chunk.
  // The lambda gives its early returns a single way out, so the context goes back to its slot on
  // failure too.
  auto result = [&]() -> Result<void> {
    if (auto r = set_param(ctx.get(), ZSTD_c_compressionLevel, level); !r) return r;
    if (auto r = set_param(ctx.get(), ZSTD_c_windowLog, static_cast<int>(window_log_)); !r) return r;
    // check_frame() refuses a frame that does not record its content size, so this flag must stay
    // on for our own chunks to be readable.
    if (auto r = set_param(ctx.get(), ZSTD_c_contentSizeFlag, 1); !r) return r;
    if (auto r = set_param(ctx.get(), ZSTD_c_checksumFlag, 0); !r) return r;
    if (auto r = set_param(ctx.get(), ZSTD_c_dictIDFlag, 0); !r) return r;
    // Compressed into this thread's room, never zeroed, and only the bytes made are copied
    // out: growing `out` to the bound would zero it first, which for a small file costs as
    // much as a pass of the compressor's own.
    t_room.resize(ZSTD_compressBound(plain.size()));
    const std::size_t written = ZSTD_compress2(ctx.get(), t_room.data(), t_room.size(), plain.data(), plain.size());
    if (ZSTD_isError(written) != 0U) {
      out.clear();
      return sys::fail(CodecError::compress_failed(zstd_text(written)));
    }
    out.assign(t_room.begin(), t_room.begin() + static_cast<std::ptrdiff_t>(written));
    return {};
  }();
  // Handed back only after the work is done; zstd starts a new frame on the next ZSTD_compress2,
  // even if this one failed.
  t_cctx = std::move(ctx);
  return result;
}

// Everything that can be learnt from the frame header is checked before any byte is decoded.
Result<void> Zstd::check_frame(Bytes stored, std::uint64_t expected) const {
  // The length is tested first because std::equal reads as many stored bytes as the signature has.
  if (stored.size() < frame_magic_.size() ||
      !std::equal(frame_magic_.begin(), frame_magic_.end(), stored.begin())) {
    return sys::fail(CodecError::corrupt("немає сигнатури кадру zstd"));
  }
  const std::size_t frame_size = ZSTD_findFrameCompressedSize(stored.data(), stored.size());
  if (ZSTD_isError(frame_size) != 0U) return sys::fail(CodecError::corrupt(zstd_text(frame_size)));
  // The measured size covers the first frame only, so equality proves that the chunk is one frame
  // and nothing else. Two frames of 100 bytes each would measure 100 against 200 stored and be
  // refused.
  if (frame_size != stored.size()) {
    return sys::fail(CodecError::corrupt(fmt::format(
        "кадр {} Б, а чанк {} Б: зайві байти або кілька кадрів", frame_size, stored.size())));
  }
  const unsigned long long content = ZSTD_getFrameContentSize(stored.data(), stored.size());
  // Both special results are very large values of the same unsigned type as a real size, so they
  // are sorted out before the comparison with expected.
  if (content == ZSTD_CONTENTSIZE_ERROR) return sys::fail(CodecError::corrupt("заголовок кадру пошкоджено"));
  if (content == ZSTD_CONTENTSIZE_UNKNOWN) return sys::fail(CodecError::corrupt("кадр без розміру вмісту"));
  if (content != expected) {
    return sys::fail(CodecError::corrupt(fmt::format("кадр заявляє {} Б, очікувалось {} Б", content, expected)));
  }
  // The decoder's window limit is not applied when a whole frame is decoded in one call, so
  // a frame asking for a larger window is refused here.
  ZSTD_frameHeader header{};
  // Zero means the header was read in full. An error code and a count of bytes still needed are
  // both non-zero, so one test covers the two.
  if (ZSTD_getFrameHeader(&header, stored.data(), stored.size()) != 0) {
    return sys::fail(CodecError::corrupt("заголовок кадру пошкоджено"));
  }
  // With window_log_ 20 the limit is 1048576 bytes: a frame declaring exactly that passes, one
  // declaring 2 MiB does not. compress() sets the same log, so its own frames stay within it.
  if (header.windowSize > (std::uint64_t{1} << window_log_)) {
    return sys::fail(CodecError::corrupt(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge)));
  }
  return {};
}

Result<void> Zstd::decompress(Bytes stored, std::uint64_t expected, Buffer& out) const {
  out.clear();
  // Checked before the buffer is sized, so a frame that declares another length costs no
  // allocation. decompress_into() repeats the check because it is also called directly.
  if (auto checked = check_frame(stored, expected); !checked) return checked;
  out.assign(static_cast<std::size_t>(expected), 0);
  auto result = decompress_into(stored, out);
  // A failed decode may already have written part of the buffer; clearing it keeps the promise
  // that failure leaves it empty.
  if (!result) out.clear();
  return result;
}

Result<void> Zstd::decompress_into(Bytes stored, std::span<std::uint8_t> out) const {
  // The room's size serves as the expected length, so the caller must size it to the exact plain
  // length, not merely large enough.
  if (auto checked = check_frame(stored, out.size()); !checked) return checked;
  DCtxPtr ctx = std::move(t_dctx);
  if (!ctx) ctx.reset(ZSTD_createDCtx());
  if (!ctx) return sys::fail(CodecError::corrupt("ZSTD_createDCtx"));
  auto result = [&]() -> Result<void> {
    const std::size_t rc = ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, static_cast<int>(window_log_));
    if (ZSTD_isError(rc) != 0U) return sys::fail(CodecError::corrupt(zstd_text(rc)));
    const std::size_t written = ZSTD_decompressDCtx(ctx.get(), out.data(), out.size(), stored.data(), stored.size());
    if (ZSTD_isError(written) != 0U) return sys::fail(CodecError::corrupt(zstd_text(written)));
    // Fewer bytes than asked for would leave the rest of the caller's room as it was.
    if (written != out.size()) return sys::fail(CodecError::size_mismatch(written, out.size()));
    return {};
  }();
  t_dctx = std::move(ctx);
  return result;
}

// --- Detection of compressed data --------------------------------------------------------------

namespace {

bool signature_matches(Bytes head, const Magic& magic) {
  // The sum is checked because a huge offset could wrap to a small end and pass the length test. A
  // 5-byte signature at offset 257 needs a head of at least 262 bytes; a shorter head is simply no
  // match.
  const auto end = sys::checked::add<std::uint64_t>(magic.offset, magic.hex.size());
  if (!end || *end > head.size()) return false;
  return std::equal(magic.hex.begin(), magic.hex.end(),
                    head.begin() + static_cast<std::ptrdiff_t>(magic.offset));
}

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::optional<PrecompressedBy> detect_precompressed(Bytes head, std::string_view name,
                                                    const Precompressed& table) {
  for (const Magic& magic : table.magic) {
    if (signature_matches(head, magic)) return PrecompressedBy{PrecompressedBy::Kind::Signature, magic.name};
  }
  const std::size_t dot = name.rfind('.');
  // No dot, a leading dot only (".zip") or a trailing dot ("name.") counts as having no extension.
  // "a.tar.GZ" gives "gz", as only the part after the last dot is taken.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string extension = lower_case(name.substr(dot + 1));
  // Only the name's side is lower-cased here, so the table's extensions must be in lower case to
  // match.
  if (std::find(table.extensions.begin(), table.extensions.end(), extension) == table.extensions.end()) {
    return std::nullopt;
  }
  return PrecompressedBy{PrecompressedBy::Kind::Extension, std::move(extension)};
}

// --- Codec set -------------------------------------------------------------------------------------

namespace {

// Finds the id the format table gives to a codec implemented here. A missing record or an id above
// 65535 is a fault of the table and is reported as RegistryMismatch.
Result<std::uint16_t> implemented_id(const registry::format::FormatConsts& format, std::string_view name) {
  const auto* record = format.codec(name);
  if (record == nullptr) return sys::fail(CodecError::registry_mismatch(fmt::format("немає кодека «{}»", name)));
  const auto id = sys::checked::narrow<std::uint16_t>(record->id);
  if (!id) {
    return sys::fail(CodecError::registry_mismatch(fmt::format("id кодека «{}» не вміщується в u16", name)));
  }
  return *id;
}

}  // namespace

Result<CodecSet> CodecSet::create(const registry::format::FormatConsts& format,
                                  const CodecSettings& settings, std::uint8_t chunk_size_log2) {
  // Built only for its range check. The same log becomes the zstd window below, and shifts by it
  // elsewhere rely on it being at most 63.
  auto geometry = ChunkGeometry::create(chunk_size_log2, settings);
  if (!geometry) return sys::fail(geometry.error());
  // A codec marked v1 but not implemented is refused at once; otherwise get() would later claim
  // that its chunks need a newer version.
  for (const auto& record : format.codecs) {
    if (record.status == registry::format::Status::v1 && record.name != "store" && record.name != "zstd") {
      return sys::fail(CodecError::registry_mismatch(
          fmt::format("кодек «{}» позначено v1, але не реалізовано", record.name)));
    }
  }
  // An empty signature would match any bytes in check_frame(), leaving that test without effect.
  if (format.zstd_frame_magic.empty()) {
    return sys::fail(CodecError::registry_mismatch("порожня сигнатура кадру zstd"));
  }
  auto store_id = implemented_id(format, "store");
  if (!store_id) return sys::fail(store_id.error());
  auto zstd_id = implemented_id(format, "zstd");
  if (!zstd_id) return sys::fail(zstd_id.error());

  CodecSet set;
  set.zstd_ = std::make_shared<const Zstd>(format.zstd_frame_magic, chunk_size_log2, *zstd_id);
  // The whole table is kept, not just the two implemented codecs, so that get() can tell a known
  // id from an unknown one.
  set.records_ = format.codecs;
  set.store_ = std::make_shared<const Store>(*store_id);
  set.settings_ = settings;
  return set;
}

// Adds the worst-case output for one full chunk, which matches the room compress() reserves, to
// zstd's own estimate of a context at this level.
std::uint64_t CodecSet::encode_memory(std::int32_t level) const {
  const std::uint64_t chunk = std::uint64_t{1} << zstd_->window_log();
  return ZSTD_compressBound(static_cast<std::size_t>(chunk)) + ZSTD_estimateCCtxSize(level);
}

// The level and chunk size are taken from the mode even when store is chosen.
// ChunkEncoder::create() later requires that chunk size to equal the one this set was built with.
CodecChoice CodecSet::choose(Bytes head, std::string_view name,
                             const registry::defaults::ModeProfile& mode) const {
  CodecChoice choice;
  choice.reason = detect_precompressed(head, name, settings_.precompressed);
  choice.codec = choice.reason ? store_id() : zstd_id();
  choice.level = mode.zstd_level;
  choice.chunk_size_log2 = mode.chunk_size_log2;
  return choice;
}

// Implemented ids are answered first; the table only serves to pick the error. An id not in it is
// UnknownCodec, a reserved record that names a feature is DictUnsupported, and other records are
// NeedsNewer.
Result<SharedCodec> CodecSet::get(std::uint16_t id) const {
  if (id == store_->id()) return SharedCodec(store_);
  if (id == zstd_->id()) return SharedCodec(zstd_);
  const auto record = std::find_if(records_.begin(), records_.end(),
                                   [id](const auto& r) { return r.id == id; });
  if (record == records_.end()) return sys::fail(CodecError::unknown_codec(id));
  if (record->feature && record->status == registry::format::Status::reserved) {
    return sys::fail(CodecError::dict_unsupported(*record->feature));
  }
  return sys::fail(CodecError::needs_newer(record->name, id));
}

// --- Encoder and decoder ---------------------------------------------------------------------------

Result<ChunkEncoder> ChunkEncoder::create(const CodecSet& set, const CodecChoice& choice) {
  auto geometry = ChunkGeometry::create(choice.chunk_size_log2, set.settings());
  if (!geometry) return sys::fail(geometry.error());
  // The encoder's chunk limit comes from the choice, while the zstd window was fixed when the set
  // was built. Unless they agree, the window would not fit the chunks being written.
  if (choice.chunk_size_log2 != set.window_log()) {
    return sys::fail(CodecError::registry_mismatch(fmt::format(
        "розмір чанка вибору 2^{} ≠ набору кодеків 2^{}", choice.chunk_size_log2, set.window_log())));
  }
  auto codec = set.get(choice.codec);
  if (!codec) return sys::fail(codec.error());
  // Read before the codec pointer is moved into the encoder on the next statement.
  const bool store = (*codec)->id() == set.store_id();
  return ChunkEncoder(std::move(*codec), set.settings().keep_ratio, geometry->chunk_size(),
                      choice.chunk_size_log2, choice.level, store);
}

Result<EncodedChunk> ChunkEncoder::encode(Bytes plain) const {
  if (plain.size() > chunk_size_) return sys::fail(CodecError::chunk_too_large(plain.size(), chunk_size_));
  // Copies the input because encode_in_place() overwrites its chunk, while the caller's bytes must
  // stay as they are.
  EncodedChunk out{Buffer(plain.begin(), plain.end()), true};
  Buffer scratch;
  auto raw = encode_in_place(out.bytes, scratch);
  if (!raw) return sys::fail(std::move(raw).error());
  out.raw = *raw;
  return out;
}

Result<bool> ChunkEncoder::encode_in_place(Buffer& chunk, Buffer& scratch) const {
  if (chunk.size() > chunk_size_) return sys::fail(CodecError::chunk_too_large(chunk.size(), chunk_size_));
  // Nothing to gain here: the chunk already holds what is to be stored, and scratch is left
  // untouched.
  if (chunk.empty() || store_) return true;
  if (auto r = codec_->compress(chunk, level_, scratch); !r) return sys::fail(r.error());
  // Compression must beat the ratio strictly. For 65536 plain bytes at 0.97 the limit is 63569.92,
  // so 63569 bytes are kept compressed and 63570 are dropped in favour of the raw chunk. The swap
  // copies no bytes and leaves the old plain buffer in scratch for reuse.
  if (static_cast<double>(scratch.size()) < static_cast<double>(chunk.size()) * keep_ratio_) {
    std::swap(chunk, scratch);
    return false;
  }
  return true;
}

// The input must not be a view of `out`: compression replaces that buffer's contents, and the raw
// case still has to copy from the input afterwards.
Result<bool> ChunkEncoder::encode_into(Bytes plain, Buffer& out) const {
  if (plain.size() > chunk_size_) return sys::fail(CodecError::chunk_too_large(plain.size(), chunk_size_));
  if (!plain.empty() && !store_) {
    if (auto r = codec_->compress(plain, level_, out); !r) return sys::fail(r.error());
    if (static_cast<double>(out.size()) < static_cast<double>(plain.size()) * keep_ratio_) return false;
  }
  // Reached for an empty chunk, for store and when compression gained too little; in the last case
  // it replaces the compressed bytes.
  out.assign(plain.begin(), plain.end());
  return true;
}

Result<void> ChunkDecoder::decode(std::uint16_t codec, bool raw, Bytes stored, std::uint64_t expected,
                                  Buffer& out) const {
  out.clear();
  // The limit is applied before anything is allocated, so a wrong expected length cannot ask for
  // more than one chunk of memory.
  if (expected > chunk_size_) return sys::fail(CodecError::chunk_too_large(expected, chunk_size_));
  // A raw chunk is copied without looking the codec up, so its id is not examined, even if get()
  // would refuse it.
  if (raw) {
    if (stored.size() != expected) return sys::fail(CodecError::size_mismatch(stored.size(), expected));
    out.assign(stored.begin(), stored.end());
    return {};
  }
  auto found = set_->get(codec);
  if (!found) return sys::fail(found.error());
  return (*found)->decompress(stored, expected, out);
}

// There is no raw flag here: the caller must handle raw chunks itself, since the bytes go straight
// to the codec. After a failure the room may hold partial output and must not be used.
Result<void> ChunkDecoder::decode_into(std::uint16_t codec, Bytes stored, std::span<std::uint8_t> out) const {
  if (out.size() > chunk_size_) return sys::fail(CodecError::chunk_too_large(out.size(), chunk_size_));
  auto found = set_->get(codec);
  if (!found) return sys::fail(found.error());
  return (*found)->decompress_into(stored, out);
}

}  // namespace core_codec
