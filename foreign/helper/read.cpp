#include "foreign/helper/read.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "clean-codecs/ffi/mem_limit.hpp"
#include "foreign/helper/decode_ahead.hpp"
#include "foreign/helper/methods.hpp"
#include "foreign/helper/startup.hpp"
#include "foreign/helper/xz_blocks.hpp"
#include "foreign/proto/sets.hpp"
#include "sys/checked.hpp"
#include "sys/utf8.hpp"

namespace foreign::helper {
namespace {

using proto::ErrorCode;

// libarchive's number for a file-format error on Linux (EFTYPE where the system has one).
constexpr int kFileFormatErrno = EILSEQ;
constexpr int kArchiveFd = 0;

std::string lossy(const char* text) {
  if (text == nullptr) return {};
  const std::string_view view(text);
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
}

std::vector<std::uint8_t> bytes_of(const char* text) {
  const std::string_view view(text);
  return {view.begin(), view.end()};
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

bool holds(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
}

// A buffer of `size` bytes left as the allocator hands them out. Zero-filling a buffer of a
// quarter mebibyte costs one page fault per page at start-up, though a listing writes a few
// hundred bytes of it; untouched pages cost nothing.
class ByteArea {
 public:
  explicit ByteArea(std::size_t size) : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
  [[nodiscard]] std::uint8_t* data() const { return bytes_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::span<std::uint8_t> span() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// The reader's view of descriptor 0: positional reads, so seeks and skips move only a number.
struct ReadSource {
  ByteArea buffer;
  int fd = kArchiveFd;
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  // Where the last read ended and how much it asked for: reads that follow on grow towards the
  // whole buffer, a read elsewhere starts small again.
  std::uint64_t last_end = UINT64_MAX;
  std::size_t last_width = 0;
};

// After a seek the library often wants only a header (a zip listing visits every local header),
// so a full-width read there would copy mostly bytes nobody looks at. Streaming reads double
// their width until they use the whole buffer.
std::size_t next_read_width(ReadSource& source) {
  constexpr std::size_t kFirstReadBytes = 16 * 1024;
  const std::size_t full = source.buffer.size();
  std::size_t width = kFirstReadBytes;
  if (source.position == source.last_end && source.last_width > 0)
    width = source.last_width >= full / 2 ? full : source.last_width * 2;
  width = std::min(width, full);
  source.last_width = width;
  return width;
}

la_ssize_t source_read(archive* a, void* client, const void** out) noexcept {
  auto& source = *static_cast<ReadSource*>(client);
  const auto offset = static_cast<off_t>(std::min<std::uint64_t>(source.position, static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())));
  const std::size_t width = next_read_width(source);
  for (;;) {
    const ssize_t n = ::pread(source.fd, source.buffer.data(), width, offset);
    if (n >= 0) {
      const auto count = static_cast<std::uint64_t>(n);
      source.position = source.position > UINT64_MAX - count ? UINT64_MAX : source.position + count;
      source.last_end = source.position;
      *out = source.buffer.data();
      return n;
    }
    if (errno == EINTR) continue;
    // The number and its text, so the classification can tell an I/O error from a corrupt archive.
    const int error = errno;
    archive_set_error(a, error, "%s", os_error_text(error).c_str());
    return ARCHIVE_FATAL;
  }
}

la_int64_t source_seek(archive* /*a*/, void* client, la_int64_t offset, int whence) noexcept {
  auto& source = *static_cast<ReadSource*>(client);
  constexpr auto kMax = std::numeric_limits<la_int64_t>::max();
  la_int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<la_int64_t>(std::min<std::uint64_t>(source.position, static_cast<std::uint64_t>(kMax))); break;
    case SEEK_END: base = static_cast<la_int64_t>(std::min<std::uint64_t>(source.size, static_cast<std::uint64_t>(kMax))); break;
    default: return ARCHIVE_FATAL;
  }
  la_int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return ARCHIVE_FATAL;
  source.position = static_cast<std::uint64_t>(target);
  return target;
}

la_int64_t source_skip(archive* /*a*/, void* client, la_int64_t request) noexcept {
  auto& source = *static_cast<ReadSource*>(client);
  const std::uint64_t left = source.position >= source.size ? 0 : source.size - source.position;
  const std::uint64_t n = std::min<std::uint64_t>(request < 0 ? 0 : static_cast<std::uint64_t>(request), left);
  source.position += n;
  return static_cast<la_int64_t>(n);
}

// A compressed archive's decoded stream, as the archive's reader pulls it from a reader of the
// stream alone (the filters and the raw format), decoded on a thread of its own where one could
// be started, and written to the spill on its way when a listing asked for one. An extraction
// that follows reads the spill instead of decoding the archive a second time.
struct Tee {
  archive* stream = nullptr;
  std::vector<std::string> filters;  // the stream's, read before any thread decodes it
  std::uint64_t cap = 0;
  std::uint64_t written = 0;
  bool spilling = true;  // false once the cap was passed or a write failed: the spill is of no use
  DecodeAhead* ahead = nullptr;  // none: the stream is decoded as it is read
  DecodeAhead::Block current;    // the block the archive's reader is reading, from `ahead`
};

void spill(Tee& tee, std::span<const std::uint8_t> bytes) {
  if (!tee.spilling) return;
  if (bytes.size() > tee.cap - tee.written) {
    tee.spilling = false;
    return;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(kSpillFd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      tee.spilling = false;
      return;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    tee.written += static_cast<std::uint64_t>(n);
  }
}

// The next decoded block of the tee's stream: from the thread decoding ahead, or decoded now.
int next_block(Tee& tee, const void** block, std::size_t* size, la_int64_t* offset) {
  if (tee.ahead == nullptr) return archive_read_data_block(tee.stream, block, size, offset);
  switch (tee.ahead->next(tee.current)) {
    case DecodeAhead::Got::Block:
      *block = tee.current.bytes.data();
      *size = tee.current.bytes.size();
      *offset = tee.current.offset;
      return ARCHIVE_OK;
    case DecodeAhead::Got::End: return ARCHIVE_EOF;
    case DecodeAhead::Got::Failed: return ARCHIVE_FATAL;
  }
  return ARCHIVE_FATAL;
}

la_ssize_t tee_read(archive* a, void* client, const void** out) noexcept {
  auto& tee = *static_cast<Tee*>(client);
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = ARCHIVE_FATAL;
    try {
      rc = next_block(tee, &block, &size, &offset);
    } catch (const std::exception&) {
      archive_set_error(a, ENOMEM, "out of memory");
      return ARCHIVE_FATAL;
    }
    if (rc == ARCHIVE_EOF) return 0;
    if (rc != ARCHIVE_OK) {
      // The stream's own failure, number and text, so it is classified as it would be unteed.
      if (tee.ahead != nullptr) {
        archive_set_error(a, tee.ahead->error_number(), "%s", tee.ahead->error_text().c_str());
      } else {
        const char* text = archive_error_string(tee.stream);
        archive_set_error(a, archive_errno(tee.stream), "%s", text == nullptr ? "" : text);
      }
      return ARCHIVE_FATAL;
    }
    if (size == 0) continue;
    // The stream has no holes; one would leave the spill unlike the stream.
    if (offset < 0 || static_cast<std::uint64_t>(offset) != tee.written) tee.spilling = false;
    spill(tee, std::span(static_cast<const std::uint8_t*>(block), size));
    *out = block;
    return static_cast<la_ssize_t>(size);
  }
}

bool family_hides_encryption(archive* a) {
  const std::string family = format_family(a);
  return family == "rar" || family == "7zip" || family == "rar5";
}

bool has_name(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  const char* native = utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
  return native != nullptr && *native != '\0';
}

proto::EntryHeader entry_frame(archive_entry* entry, std::uint64_t index) {
  proto::EntryHeader header;
  header.index = index;
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
    header.path = bytes_of(utf8);
    header.path_utf8 = true;
  } else if (const char* native = archive_entry_pathname(entry)) {
    header.path = bytes_of(native);
  }
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
    header.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  if (archive_entry_mtime_is_set(entry)) {
    header.mtime = archive_entry_mtime(entry);
    const long nsec = archive_entry_mtime_nsec(entry);
    header.mtime_nsec = nsec >= 0 && nsec <= 4294967295L ? static_cast<std::uint32_t>(nsec) : 0;
  }
  header.mode = static_cast<std::uint32_t>(archive_entry_perm(entry)) & 07777U;
  header.encrypted = archive_entry_is_encrypted(entry) != 0;

  const char* hardlink = archive_entry_hardlink_utf8(entry);
  if (hardlink == nullptr) hardlink = archive_entry_hardlink(entry);
  const char* symlink = archive_entry_symlink_utf8(entry);
  if (symlink == nullptr) symlink = archive_entry_symlink(entry);
  // A hard link that carries data is where the data sits (newc cpio keeps a linked file's
  // contents with its last link): it is a file, or the contents would never be sent. It keeps
  // the name it links to, so the client can tell the empty name of the set from an empty file.
  const bool link_with_data = hardlink != nullptr && header.size.value_or(0) > 0;
  if (hardlink != nullptr) header.link = bytes_of(hardlink);
  if (hardlink != nullptr && !link_with_data) {
    header.kind = proto::EntryKind::Hardlink;
  } else {
    switch (archive_entry_filetype(entry)) {
      case 0:
      case AE_IFREG: header.kind = proto::EntryKind::File; break;
      case AE_IFDIR: header.kind = proto::EntryKind::Dir; break;
      case AE_IFLNK: header.kind = proto::EntryKind::Symlink; break;
      default: header.kind = proto::EntryKind::Other; break;
    }
    if (!link_with_data && symlink != nullptr) header.link = bytes_of(symlink);
  }
  return header;
}

// One run over an open reader; frees nothing (the caller owns the reader and descriptor 0).
class Run {
 public:
  Run(const proto::Request& request, bool password_given, sys::ByteWriter& out, archive* a, std::size_t width,
      const Tee* tee = nullptr)
      : request_(request), password_given_(password_given), out_(out), a_(a), content_(width),
        select_(request.select), tee_(tee) {
    init();
  }

  // A run over a stream decoded whole to the spill beforehand, of `kept` bytes, by `filters`.
  Run(const proto::Request& request, sys::ByteWriter& out, archive* a, std::size_t width, std::uint64_t kept,
      std::vector<std::string> filters)
      : request_(request), password_given_(false), out_(out), a_(a), content_(width), select_(request.select),
        tee_(nullptr), kept_(kept), decoded_by_(std::move(filters)) {
    init();
  }

  sys::IoResult<void> headers() {
    for (;;) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(a_, &entry);
      if (format_.empty()) format_ = format_family(a_);
      if (rc == ARCHIVE_FATAL) return fatal(classify_read_error(a_, ReadPhase::Header, false, password_given_), error());
      if (rc == ARCHIVE_EOF) {
        if (counter_ == 0 && (archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_EMPTY) {
          if (auto sent = empty_stream(); !sent || ended_) return sent;
        }
        break;
      }
      if (rc < 0 && rc != ARCHIVE_WARN) {
        const ErrorCode code = classify_read_error(a_, ReadPhase::Header, false, password_given_);
        // The reader may have read the entry's name before it failed on the rest (a 7-Zip
        // symbolic link whose target is packed by a method this build lacks): the entry is
        // reported under its name first, so its failure names it.
        if (request_.op != proto::Op::Probe && entry != nullptr && has_name(entry)) {
          if (auto sent = write(proto::Msg{entry_frame(entry, counter_)}); !sent) return sent;
        }
        if (auto sent = entry_error(code, error()); !sent) return sent;
        ++counter_;
        continue;
      }
      if (counter_ == 0 && format_family(a_) == "raw" && filter_names().empty())
        return fatal(ErrorCode::UnsupportedFormat, lossy(archive_format_name(a_)));
      if (request_.op == proto::Op::Probe) break;

      const proto::EntryHeader header = entry_frame(entry, counter_);
      if (auto sent = write(proto::Msg{header}); !sent) return sent;
      const bool is_file = header.kind == proto::EntryKind::File;
      const bool selected = request_.op == proto::Op::Extract && is_file &&
                            (select_.empty() || std::binary_search(select_.begin(), select_.end(), counter_));
      if (selected && header.encrypted && family_hides_encryption(a_)) {
        if (auto sent = entry_error(ErrorCode::EncryptedUnsupported, {}); !sent) return sent;
      } else if (selected) {
        if (auto sent = contents(header.encrypted); !sent || ended_) return sent;
      } else {
        if (auto tried = listing_check(header); !tried || ended_) return tried;
        if (auto sent = write(proto::Msg{proto::EntryEnd{counter_, 0}}); !sent) return sent;
      }
      ++counter_;
    }
    if (ended_) return {};
    proto::Done done;
    done.entries = counter_;
    done.format = empty_stream_ ? "raw" : format_family(a_);
    done.filters = filter_names();
    done.format_detail = empty_stream_ ? "raw" : lossy(archive_format_name(a_));
    done.encrypted = archive_read_has_encrypted_entries(a_) > 0;
    // Formats read front to back only: a reader of the spill finds the entries as this one did.
    if (done.format == "tar" || done.format == "cpio") {
      if (tee_ != nullptr && tee_->spilling) done.spilled = tee_->written;
      if (kept_) done.spilled = kept_;
    }
    return write(proto::Msg{std::move(done)});
  }

  // The archive reader's filters, then those of the stream it reads when it reads a tee.
  [[nodiscard]] std::vector<std::string> filter_names() const {
    auto names = read_filter_names(a_);
    names.insert(names.end(), decoded_by_.begin(), decoded_by_.end());
    if (tee_ != nullptr) names.insert(names.end(), tee_->filters.begin(), tee_->filters.end());
    return names;
  }

  [[nodiscard]] bool ended() const { return ended_; }

  // What a listing tells of an encrypted file besides its header: that this reader cannot
  // decrypt it (every encrypted entry of the formats whose encryption it lacks, or the first
  // encrypted zip entry whose method it lacks), so a front end can refuse the archive before it
  // asks for a password; or, with a password given, that the password is wrong.
  sys::IoResult<void> listing_check(const proto::EntryHeader& header) {
    if (request_.op != proto::Op::List || header.kind != proto::EntryKind::File || !header.encrypted) return {};
    if (family_hides_encryption(a_)) return entry_error(ErrorCode::EncryptedUnsupported, {});
    if (!test_read_) return {};
    test_read_ = false;
    if (archive_read_data(a_, content_.data(), content_.size()) >= 0) return {};
    const ErrorCode code = classify_read_error(a_, ReadPhase::Data, true, password_given_);
    if (code == ErrorCode::EncryptedUnsupported) return entry_error(code, error());
    // Without a password the reader can only say it needs one, which the listing says anyway.
    if (password_given_ && (code == ErrorCode::NeedsPassword || code == ErrorCode::WrongPassword))
      return fatal(code, error());
    return {};
  }

  sys::IoResult<void> fatal(ErrorCode code, std::string detail, std::string method = {}) {
    ended_ = true;
    return write(proto::Msg{
        proto::Msg::Fatal{proto::ErrorFrame{code, std::nullopt, std::move(detail), format_, std::move(method)}}});
  }

 private:
  void init() {
    // Looked up once per entry: a search of the list as sent cost time in the square of the
    // entries when a whole archive of many files was selected.
    std::sort(select_.begin(), select_.end());
    // A listing tries the first encrypted file it meets: with a password, to refuse a wrong one
    // at once; without, to learn whether the reader could decrypt it at all.
    test_read_ = request_.op == proto::Op::List;
  }

  // A compressed stream that decodes to nothing (gzip of an empty file) is a valid stream of
  // an empty file: it is reported as the raw reader reports a stream, one empty file. Nothing
  // at all, with no compression around it, is no archive.
  sys::IoResult<void> empty_stream() {
    if (filter_names().empty()) return fatal(ErrorCode::UnsupportedFormat, lossy(archive_format_name(a_)));
    empty_stream_ = true;
    if (request_.op == proto::Op::Probe) return {};
    proto::EntryHeader header;
    header.index = counter_;
    header.path = bytes_of("data");
    header.path_utf8 = true;
    header.kind = proto::EntryKind::File;
    header.size = 0;
    header.mode = 0644;
    if (auto sent = write(proto::Msg{header}); !sent) return sent;
    if (auto sent = write(proto::Msg{proto::EntryEnd{counter_, 0}}); !sent) return sent;
    ++counter_;
    return {};
  }

  // Large blocks of the library go out as they are, cut to frames of at most the content width:
  // copying them first cost a pass over every byte. Small ones are gathered into the content
  // buffer, since each frame costs a write on this side and a read on the other. A gap before a
  // block, or before the end, is a hole of a sparse file and reads as zeros, as with the
  // library's buffered read.
  sys::IoResult<void> contents(bool encrypted) {
    Outgoing outgoing{content_.span()};
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(a_, &block, &size, &offset);
      if (rc != ARCHIVE_OK && rc != ARCHIVE_EOF) return data_error(rc, encrypted);
      const std::uint64_t at = outgoing.position();
      if (rc == ARCHIVE_OK && (offset < 0 || static_cast<std::uint64_t>(offset) < at)) {
        archive_set_error(a_, kFileFormatErrno, "Encountered out-of-order sparse blocks");
        return data_error(ARCHIVE_RETRY, encrypted);
      }
      // The end too can lie beyond the last block: a hole that ends the file.
      if (offset > 0 && static_cast<std::uint64_t>(offset) > at) {
        if (auto sent = hold(outgoing, static_cast<std::uint64_t>(offset) - at, nullptr); !sent) return sent;
      }
      if (rc == ARCHIVE_EOF) {
        if (auto sent = send_held(outgoing); !sent) return sent;
        return write(proto::Msg{proto::EntryEnd{counter_, outgoing.total}});
      }
      if (auto sent = add_block(outgoing, std::span(static_cast<const std::uint8_t*>(block), size)); !sent)
        return sent;
    }
  }

  // One entry's data on its way out: `held` bytes wait at the start of the content buffer.
  struct Outgoing {
    std::span<std::uint8_t> buffer;
    std::size_t held = 0;
    std::uint64_t total = 0;  // bytes sent so far
    [[nodiscard]] std::uint64_t position() const { return sys::checked::saturating_add(total, std::uint64_t{held}); }
  };

  sys::IoResult<void> add_block(Outgoing& outgoing, std::span<const std::uint8_t> bytes) {
    const std::size_t width = outgoing.buffer.size();
    while (!bytes.empty()) {
      const bool direct = outgoing.held == 0 && bytes.size() >= width / 2;
      const auto piece = bytes.first(std::min(bytes.size(), direct ? width : width - outgoing.held));
      if (auto sent = direct ? send_data(outgoing, piece) : hold(outgoing, piece.size(), piece.data()); !sent)
        return sent;
      bytes = bytes.subspan(piece.size());
    }
    return {};
  }

  // Appends `count` bytes from `from` (zeros when it is null) to the held ones, sending each
  // full buffer on the way.
  sys::IoResult<void> hold(Outgoing& outgoing, std::uint64_t count, const std::uint8_t* from) {
    const std::size_t width = outgoing.buffer.size();
    while (count > 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, width - outgoing.held));
      std::uint8_t* const to = outgoing.buffer.data() + outgoing.held;
      if (from == nullptr) {
        std::memset(to, 0, piece);
      } else {
        std::memcpy(to, from, piece);
        from += piece;
      }
      outgoing.held += piece;
      count -= piece;
      if (outgoing.held == width) {
        if (auto sent = send_held(outgoing); !sent) return sent;
      }
    }
    return {};
  }

  sys::IoResult<void> send_held(Outgoing& outgoing) {
    if (outgoing.held == 0) return {};
    const std::size_t count = std::exchange(outgoing.held, 0);
    return send_data(outgoing, outgoing.buffer.first(count));
  }

  sys::IoResult<void> send_data(Outgoing& outgoing, std::span<const std::uint8_t> bytes) {
    proto::Msg data{proto::Msg::Data{proto::Payload::borrowed(bytes)}};
    if (auto sent = write(data); !sent) return sent;
    outgoing.total = sys::checked::saturating_add(outgoing.total, std::uint64_t{bytes.size()});
    return {};
  }

  sys::IoResult<void> data_error(int rc, bool encrypted) {
    const ErrorCode code = classify_read_error(a_, ReadPhase::Data, encrypted, password_given_);
    const std::string text = error();
    // A method this build lacks is named, so the user learns what the file would take.
    const std::string method = code == ErrorCode::UnsupportedFeature ? unsupported_method(text) : std::string();
    if (auto sent = entry_error(code, text, method); !sent) return sent;
    if (rc == ARCHIVE_FATAL) return fatal(code, text, method);
    return {};
  }

  sys::IoResult<void> entry_error(ErrorCode code, std::string detail, std::string method = {}) {
    return write(proto::Msg{
        proto::Msg::EntryError{proto::ErrorFrame{code, counter_, std::move(detail), format_, std::move(method)}}});
  }

  sys::IoResult<void> write(const proto::Msg& msg) {
    auto sent = msg.write(out_);
    if (!sent) ended_ = true;
    return sent;
  }

  std::string error() { return lossy(archive_error_string(a_)); }

  const proto::Request& request_;
  bool password_given_;
  sys::ByteWriter& out_;
  archive* a_;
  ByteArea content_;
  std::vector<std::uint64_t> select_;  // the request's selection, sorted
  std::uint64_t counter_ = 0;
  std::string format_;
  const Tee* tee_;
  std::optional<std::uint64_t> kept_;
  std::vector<std::string> decoded_by_;
  bool test_read_ = false;
  bool ended_ = false;
  bool empty_stream_ = false;
};

// Frees the reader and closes descriptor 0 on every way out.
struct ReaderGuard {
  archive* a = nullptr;
  ~ReaderGuard() {
    if (a != nullptr) archive_read_free(a);
    ::close(kArchiveFd);
  }
};

sys::IoResult<void> fatal_frame(sys::ByteWriter& out, ErrorCode code, std::string detail, std::string format = {}) {
  return proto::Msg{proto::Msg::Fatal{proto::ErrorFrame{code, std::nullopt, std::move(detail), std::move(format)}}}
      .write(out);
}

enum class Enabled : std::uint8_t { All, StreamOnly };

// Every filter, and every format or (for the reader of a decoded stream alone) the raw one.
bool enable_readers(archive* a, Enabled readers) {
  using Enable = int (*)(archive*);
  for (const Enable enable :
       {archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_xz,
        archive_read_support_filter_lzma, archive_read_support_filter_lzip, archive_read_support_filter_zstd,
        archive_read_support_filter_lz4}) {
    if (enable(a) != ARCHIVE_OK) return false;
  }
  if (readers == Enabled::StreamOnly) return archive_read_support_format_raw(a) == ARCHIVE_OK;
  for (const Enable enable :
       {archive_read_support_format_zip, archive_read_support_format_tar, archive_read_support_format_cpio,
        archive_read_support_format_iso9660, archive_read_support_format_cab, archive_read_support_format_rar,
        archive_read_support_format_rar5, archive_read_support_format_7zip, archive_read_support_format_raw,
        archive_read_support_format_empty}) {
    if (enable(a) != ARCHIVE_OK) return false;
  }
  return true;
}

// The 7-Zip reader decodes the independent segments of a folder's LZMA2 stream on up to this
// many threads, and reads a symbolic link's target (kept in the data) only when the request
// wants targets; the other readers take no such options.
void pass_options(archive* a, unsigned threads, const proto::Request& request) {
  if (threads > 1) (void)archive_read_set_format_option(a, "7zip", "threads", std::to_string(threads).c_str());
  if (request.op == proto::Op::List && !request.link_targets)
    (void)archive_read_set_format_option(a, "7zip", "link_targets", "0");
}

// Whether keeping the decoded stream costs less than decoding it again wherever the spill lies:
// zstd, lz4 and gzip (our filter inflates with ISA-L) decode faster than the stream is written
// to a spill on a disk and read back (measured), the others do not. A stream of those three is
// still worth keeping while the page cache holds it: the extraction then neither decodes nor
// waits on the decoding, which is the slowest of its steps.
bool decodes_slowly(archive* a) {
  const int count = archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    const int code = archive_filter_code(a, i);
    if (code != ARCHIVE_FILTER_NONE && code != ARCHIVE_FILTER_ZSTD && code != ARCHIVE_FILTER_LZ4 &&
        code != ARCHIVE_FILTER_GZIP)
      return true;
  }
  return false;
}

void rewind(ReadSource& source) {
  source.position = 0;
  source.last_end = UINT64_MAX;
  source.last_width = 0;
}

// Opens `a` on descriptor 0 from its start; false when the library refused it.
bool open_from_start(archive* a, ReadSource& source) {
  archive_read_set_seek_callback(a, source_seek);
  rewind(source);
  const int opened = archive_read_open2(a, &source, nullptr, source_read, source_skip, nullptr);
  return opened == ARCHIVE_OK || opened == ARCHIVE_WARN;
}

sys::IoResult<void> open_failure(sys::ByteWriter& out, archive* a, bool password_given) {
  return fatal_frame(out, classify_read_error(a, ReadPhase::Open, false, password_given),
                     lossy(archive_error_string(a)), format_family(a));
}

// What a thread decoding ahead may hold: enough blocks that neither side waits for the other
// at each block, little beside the memory the helper may use.
constexpr std::size_t kDecodedAhead = std::size_t{8} << 20;

// Whether the client let this process start threads: an extraction, or a listing it keeps the
// decoded stream of (a listing alone runs on one).
bool may_start_threads(const proto::Request& request) {
  return request.op == proto::Op::Extract || (request.op == proto::Op::List && request.spill.has_value());
}

// Whether the stream holds an archive, as its first header shows (it is read). A single
// compressed file is read as it is: its name may come from the stream's own header (a gzip
// member's), which a reader of the decoded stream alone would not see.
bool holds_archive(archive* a) {
  archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(a, &entry);
  const int base = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  return (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) && base != ARCHIVE_FORMAT_RAW && base != ARCHIVE_FORMAT_EMPTY;
}

// Whether the archive is a compressed stream: a reader of the stream alone can decode it apart.
bool compressed_stream(archive* a) { return archive_filter_count(a) > 1; }

// A reading of a compressed archive through a reader of the stream alone, with the decoded
// stream going to the spill as it is read when `cap` is not 0, decoded ahead on a thread of its
// own when `decode_ahead`. None when the readers (or, with no spill, the thread) could not be set
// up: nothing was sent, and the caller reads as usual.
std::optional<sys::IoResult<void>> read_teed(const proto::Request& request, sys::ByteWriter& out, ReadSource& source,
                                             std::size_t width, std::uint64_t cap, bool decode_ahead) {
  struct TeeReaders {
    archive* stream = archive_read_new();
    archive* entries = archive_read_new();
    ~TeeReaders() {
      if (entries != nullptr) archive_read_free(entries);
      if (stream != nullptr) archive_read_free(stream);
    }
  } readers;
  if (readers.stream == nullptr || readers.entries == nullptr) return std::nullopt;
  if (!enable_readers(readers.stream, Enabled::StreamOnly) || !enable_readers(readers.entries, Enabled::All))
    return std::nullopt;
  archive_entry* whole = nullptr;
  if (!open_from_start(readers.stream, source) || archive_read_next_header(readers.stream, &whole) != ARCHIVE_OK)
    return std::nullopt;
  Tee tee;
  tee.stream = readers.stream;
  tee.filters = read_filter_names(readers.stream);
  tee.cap = cap;
  tee.spilling = cap != 0;
  // Declared after the readers and the tee: the thread stops before they go.
  std::unique_ptr<DecodeAhead> ahead;
  if (decode_ahead) {
    ahead = DecodeAhead::start(readers.stream, kDecodedAhead);
    if (!ahead && cap == 0) return std::nullopt;
    tee.ahead = ahead.get();
  }
  // A failure to open here may be the stream's damage, which the usual reading reports as it
  // always has: set nothing up, send nothing.
  const int ready = archive_read_open2(readers.entries, &tee, nullptr, tee_read, nullptr, nullptr);
  if (ready != ARCHIVE_OK && ready != ARCHIVE_WARN) return std::nullopt;
  Run run(request, false, out, readers.entries, width, &tee);
  return run.headers();
}

// A listing of a multi-block .xz archive: its blocks decoded on several threads to the spill
// first, then the entries read from the spill. None when the archive is not such a file, the
// limits leave fewer than two threads, or a block failed: nothing was sent, and the caller lists
// as usual, which reports any damage as it always has. The blocks were written at their places,
// leaving the spill's own position at its start; what they left beyond the teed stream makes
// the spill longer than the listing says, so the client does not keep it.
std::optional<sys::IoResult<void>> list_xz_blocks(const proto::Request& request, sys::ByteWriter& out,
                                                  archive* probed, ReadSource& source, std::size_t width,
                                                  std::uint64_t cap, unsigned threads) {
  if (archive_filter_count(probed) != 2 || archive_filter_code(probed, 0) != ARCHIVE_FILTER_XZ) return std::nullopt;
  std::vector<std::string> filters = read_filter_names(probed);
  auto blocks = xz_block_map(kArchiveFd, source.size);
  if (!blocks) return std::nullopt;
  const XzParallelLimits limits{.threads = threads, .memory = clean_codecs::ffi::mem_limit(), .output_max = cap};
  const unsigned use = xz_parallel_threads(*blocks, limits);
  if (use < 2) return std::nullopt;
  const auto kept = decode_xz_blocks(kArchiveFd, *blocks, kSpillFd, use, limits.memory);
  if (!kept) return std::nullopt;
  struct Reader {
    archive* a = archive_read_new();
    ~Reader() {
      if (a != nullptr) archive_read_free(a);
    }
  } reader;
  ReadSource spilled{.buffer = ByteArea(width), .fd = kSpillFd, .size = *kept};
  if (reader.a == nullptr || !enable_readers(reader.a, Enabled::All)) return std::nullopt;
  if (!open_from_start(reader.a, spilled)) return std::nullopt;
  Run run(request, out, reader.a, width, *kept, std::move(filters));
  return run.headers();
}

}  // namespace

sys::IoResult<void> run_read(const proto::Request& request, std::optional<core_crypto::secret::Guarded> password,
                             sys::ByteWriter& out, std::uint64_t archive_size, unsigned threads) {
  if (auto sent = proto::Msg{proto::Hello::current(lossy(archive_version_string()))}.write(out); !sent) {
    ::close(kArchiveFd);
    return sent;
  }
  const std::size_t width = request.chunk == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(request.chunk, SIZE_MAX));
  ReadSource source{.buffer = ByteArea(width), .size = archive_size};

  ReaderGuard guard{archive_read_new()};
  archive* a = guard.a;
  if (a == nullptr) return fatal_frame(out, ErrorCode::ResourceLimit, "archive_read_new");
  if (!enable_readers(a, Enabled::All)) return fatal_frame(out, ErrorCode::Internal, lossy(archive_error_string(a)));
  pass_options(a, threads, request);

  const bool password_given = password.has_value();
  if (password) {
    const auto bytes = password->bytes();
    if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end())
      return fatal_frame(out, ErrorCode::WrongPassword, "NUL у паролі");
    int rc = ARCHIVE_OK;
    {
      // The zero-terminated copy the library needs lives only for the call.
      auto terminated = core_crypto::secret::Guarded::create(bytes.size() + 1, [&](std::span<std::uint8_t> to) {
        std::copy(bytes.begin(), bytes.end(), to.begin());
        to[bytes.size()] = 0;
      });
      password.reset();
      if (!terminated) return fatal_frame(out, ErrorCode::ResourceLimit, "memory allocation failed");
      rc = archive_read_add_passphrase(a, reinterpret_cast<const char*>(terminated->bytes().data()));
    }
    if (rc != ARCHIVE_OK) return fatal_frame(out, ErrorCode::Internal, lossy(archive_error_string(a)));
  }

  if (!open_from_start(a, source)) return open_failure(out, a, password_given);

  // A compressed stream may be read again from the start through a reader of the stream alone:
  // decoded once and teed to the spill, or decoded on a thread of its own.
  bool read_again = false;
  const bool keep = request.op == proto::Op::List && request.spill && !password_given;
  if (keep && decodes_slowly(a)) {
    if (auto decoded = list_xz_blocks(request, out, a, source, width, *request.spill, threads)) return *decoded;
    archive_read_free(std::exchange(guard.a, nullptr));
    read_again = true;
    if (auto teed = read_teed(request, out, source, width, *request.spill, threads > 1)) return *teed;
  } else if (may_start_threads(request) && threads > 1 && !password_given && compressed_stream(a)) {
    const bool archive_inside = holds_archive(a);
    archive_read_free(std::exchange(guard.a, nullptr));
    read_again = true;
    const std::uint64_t cap = keep ? std::min(*request.spill, request.spill_fast.value_or(0)) : 0;
    if (archive_inside) {
      if (auto read = read_teed(request, out, source, width, cap, true)) return *read;
    }
  }
  if (read_again) {
    // The other way could not be set up: read as usual, from the start.
    guard.a = a = archive_read_new();
    if (a == nullptr) return fatal_frame(out, ErrorCode::ResourceLimit, "archive_read_new");
    if (!enable_readers(a, Enabled::All)) return fatal_frame(out, ErrorCode::Internal, lossy(archive_error_string(a)));
    pass_options(a, threads, request);
    if (!open_from_start(a, source)) return open_failure(out, a, password_given);
  }

  Run run(request, password_given, out, a, width);
  return run.headers();
}

ErrorCode classify_read_error(archive* a, ReadPhase phase, bool entry_encrypted, bool password_given) {
  const std::string text = lower(lossy(archive_error_string(a)));
  const int error = archive_errno(a);
  if (error == ENOMEM) return ErrorCode::ResourceLimit;
  // At open a system error number means the input failed (source_read sets it); a filter or
  // format that gives up without one (no number, or the library's own) found no archive it
  // could decode. The client tells damage from an unknown format by the file's signature.
  if (phase == ReadPhase::Open)
    return error <= 0 || error == kFileFormatErrno ? ErrorCode::UnsupportedFormat : ErrorCode::ReadError;
  if (family_hides_encryption(a)) {
    if (entry_encrypted || archive_read_has_encrypted_entries(a) > 0 || holds(text, {"encrypt"}))
      return ErrorCode::EncryptedUnsupported;
  } else if (entry_encrypted) {
    // A method the reader lacks ("Encrypted file is unsupported", "Unknown encryption
    // algorithm", "Decryption is unsupported ...") is no matter of the password.
    if (holds(text, {"crypt"}) && holds(text, {"unsupported", "unknown"})) return ErrorCode::EncryptedUnsupported;
    return password_given ? ErrorCode::WrongPassword : ErrorCode::NeedsPassword;
  }
  if (holds(text, {"passphrase", "password"}))
    return password_given ? ErrorCode::WrongPassword : ErrorCode::NeedsPassword;
  // A coder this build lacks is a missing method, not damage, although the text reads as neither.
  if (holds(text, {"unsupported", "support unavailable", "not supported", "no support", "unknown codec"}))
    return ErrorCode::UnsupportedFeature;
  return error == EIO ? ErrorCode::ReadError : ErrorCode::Corrupt;
}

std::string format_family(archive* a) {
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_CPIO: return "cpio";
    case ARCHIVE_FORMAT_TAR: return "tar";
    case ARCHIVE_FORMAT_ISO9660: return "iso9660";
    case ARCHIVE_FORMAT_ZIP: return "zip";
    case ARCHIVE_FORMAT_RAW: return "raw";
    case ARCHIVE_FORMAT_CAB: return "cab";
    case ARCHIVE_FORMAT_RAR: return "rar";
    case ARCHIVE_FORMAT_7ZIP: return "7zip";
    case ARCHIVE_FORMAT_RAR_V5: return "rar5";
    default: return {};
  }
}

std::vector<std::string> read_filter_names(archive* a) {
  std::vector<std::string> names;
  const int count = archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    if (archive_filter_code(a, i) == ARCHIVE_FILTER_NONE) continue;
    names.push_back(lossy(archive_filter_name(a, i)));
  }
  return names;
}

}  // namespace foreign::helper
