/*
 * Turns a run of entries into one 7z archive sent out in order, without seeking back. Content goes
 * from write_data through the coder into the pack buffer, which hands full pieces to drain and so
 * to the output callback. Each entry leaves a file record, and close_archive builds the header
 * from these records once the coder has finished. All entries share one coder, so their content
 * forms a single packed stream. A fatal error while packing or closing sets a flag that usable
 * checks before later work.
 */
#include "foreign/sevenzip/writer.hpp"

#include <algorithm>
#include <utility>

#include "sys/checked.hpp"
#include "sys/utf8.hpp"

namespace foreign::sevenzip {

namespace {

using Kind = WriteError::Kind;

constexpr std::array<std::uint8_t, kStartHeaderSize> kPlaceholder{};
constexpr std::array<std::uint8_t, 4096> kZeros{};

constexpr std::uint32_t kTypeFile = 0100000;
constexpr std::uint32_t kTypeDir = 0040000;
constexpr std::uint32_t kTypeSymlink = 0120000;

// UTF-8 to UTF-16 code units; nothing for text that is not well-formed UTF-8.
std::optional<std::u16string> to_utf16(std::string_view text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::u16string out;
  // A code point of 1, 2 or 3 bytes becomes one UTF-16 unit and one of 4 bytes becomes two, so the
  // byte count is always enough room.
  out.reserve(text.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const sys::utf8::Sequence sequence = sys::utf8::sequence_at(bytes, i);
    if (!sequence.valid) return std::nullopt;
    // The sequence length picks the mask that strips the length marker from the lead byte. For C3
    // A9 the length is 2: C3 & 1F gives 3, then (3 << 6) | 29 gives E9.
    static constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = bytes[i] & kLeadBits[sequence.length];
    for (std::size_t k = 1; k < sequence.length; ++k) c = (c << 6) | (bytes[i + k] & 0x3Fu);
    // Code points above FFFF need a surrogate pair. U+1F600 less 10000 is F600; its upper part 3D
    // gives D83D and its low ten bits 200 give DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += sequence.length;
  }
  return out;
}

// Windows attributes with the Unix mode in the high half, as Unix 7z writers store them.
std::uint32_t attributes_of(EntryKind kind, std::uint32_t permissions) {
  const std::uint32_t type = kind == EntryKind::dir ? kTypeDir : kind == EntryKind::symlink ? kTypeSymlink : kTypeFile;
  std::uint32_t attributes = kind == EntryKind::dir ? kAttributeDirectory : kAttributeArchive;
  // Read-only is set only when owner, group and others all lack the write bit: 0444 sets it, 0200
  // does not.
  if ((permissions & 0222) == 0) attributes |= kAttributeReadOnly;
  // The high half holds type and permissions together: a file with 0640 has mode 0100640, which is
  // 81A0, so the result starts at 81A00000 before the low flags.
  return attributes | kAttributeUnixExtension | ((type | (permissions & 07777)) << 16);
}

std::optional<std::uint64_t> filetime(const std::optional<Timestamp>& time) {
  if (!time) return std::nullopt;
  return to_filetime(time->seconds, time->nanoseconds);
}

}  // namespace

Writer::Writer(Output output)
    : output_(std::move(output)),
      buffer_(kPackBufferSize, [this](std::span<const std::uint8_t> bytes) { return drain(bytes); }) {}

sys::Result<bool, WriteError> Writer::set_option(std::string_view key, std::optional<std::string_view> value) {
  if (key == "compression") {
    auto method = parse_method(value);
    if (!method) return sys::fail(method.error());
    settings_.method = *method;
    return true;
  }
  if (key == "compression-level") {
    auto level = parse_level(value);
    if (!level) return sys::fail(level.error());
    settings_.level = *level;
    // The level is stored twice because zstd has its own setting with its own default; one option
    // sets both.
    settings_.zstd_level = *level;
    return true;
  }
  if (key == "threads") {
    // Accepted for compatibility; zstd never gets worker threads here.
    auto threads = parse_threads(value);
    if (!threads) return sys::fail(threads.error());
    return true;
  }
  return false;
}

// The previous entry is finished before the new one is looked at, so it stays ended even when the
// new one is refused.
sys::Result<void, WriteError> Writer::begin_entry(const Entry& entry) {
  if (auto ok = usable(); !ok) return ok;
  if (auto finished = finish_entry(); !finished) return finished;

  std::string_view path = entry.path;
  if (entry.kind == EntryKind::dir) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }
  if (path.empty()) return sys::fail(WriteError{Kind::bad_entry, "Invalid empty pathname"});
  auto name = to_utf16(path);
  if (!name)
    return sys::fail(WriteError{Kind::bad_entry, "Can't translate pathname '" + std::string(entry.path) + "' to UTF-16LE"});

  const std::uint64_t size = entry.kind == EntryKind::file      ? entry.size
                             : entry.kind == EntryKind::symlink ? entry.link.size()
                                                                : 0;
  // The total is checked before the record is added or any count changes, so an overflowing size
  // leaves the file list and the totals alone.
  const auto unpacked = sys::checked::add(unpacked_size_, size);
  if (!unpacked) return sys::fail(WriteError{Kind::bad_entry, "Entry too large for the archive"});

  // The coder is made at the first entry with content and then kept. An archive of only
  // directories and empty files never gets one, and close_archive then writes no folder record.
  if (size > 0 && !coder_) {
    auto coder = make_coder(settings_);
    if (!coder) return fatal(sys::Result<void, WriteError>(sys::fail(coder.error())));
    coder_ = std::move(*coder);
  }

  FileRecord record;
  record.name = std::move(*name);
  record.has_stream = size > 0;
  record.is_dir = entry.kind == EntryKind::dir;
  record.size = size;
  record.attributes = attributes_of(entry.kind, entry.permissions);
  record.mtime = filetime(entry.mtime);
  record.atime = filetime(entry.atime);
  record.ctime = filetime(entry.ctime);
  // The record goes in before its content is known; finish_entry fills in the CRC through
  // files_.back(), so no other record may be added while this entry is open.
  files_.push_back(std::move(record));
  unpacked_size_ = *unpacked;
  entry_open_ = true;
  remaining_ = size;
  entry_crc_ = 0;

  // remaining_ already equals the target's length, so this one call takes all of it. The entry
  // stays open until finish_entry stores its CRC.
  if (entry.kind == EntryKind::symlink && size > 0) {
    auto written = write_data(std::span(reinterpret_cast<const std::uint8_t*>(entry.link.data()), entry.link.size()));
    if (!written) return sys::fail(written.error());
  }
  return {};
}

sys::Result<std::size_t, WriteError> Writer::write_data(std::span<const std::uint8_t> bytes) {
  if (auto ok = usable(); !ok) return sys::fail(ok.error());
  if (!entry_open_) return sys::fail(WriteError{Kind::misuse, "No entry is open"});
  // Content past the declared size is left untaken: with 2 bytes remaining and 4 offered, 2 are
  // taken. Comparing in 64 bits keeps a large remaining_ from being cut to size_t first.
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), remaining_));
  if (taken == 0) return std::size_t{0};
  bytes = bytes.first(taken);
  if (auto packed = fatal(pack(bytes)); !packed) return sys::fail(packed.error());
  // CRC and remaining_ move on only after packing succeeded, and both cover the taken bytes alone.
  entry_crc_ = crc32(entry_crc_, bytes);
  remaining_ -= taken;
  return taken;
}

sys::Result<void, WriteError> Writer::finish_entry() {
  if (auto ok = usable(); !ok) return ok;
  if (!entry_open_) return {};
  // Padding goes through write_data so that it is packed and counted in the CRC like real content.
  // With 10000 bytes missing the passes write 4096, 4096 and 1808.
  while (remaining_ > 0) {
    auto written = write_data(std::span(kZeros).first(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kZeros.size()))));
    if (!written) return sys::fail(written.error());
  }
  files_.back().crc = entry_crc_;
  entry_open_ = false;
  return {};
}

sys::Result<void, WriteError> Writer::close() {
  if (closed_) return {};
  if (auto ok = usable(); !ok) return ok;
  if (auto finished = finish_entry(); !finished) return finished;
  closed_ = true;
  return fatal(close_archive());
}

HeadState Writer::get_head(std::span<std::uint8_t, kStartHeaderSize> head) const {
  // This covers both a writer with no output yet and a closed archive without entries, whose
  // header was sent directly.
  if (!started_) return HeadState::not_needed;
  if (!head_ready_) return HeadState::not_ready;
  std::copy(head_.begin(), head_.end(), head.begin());
  return HeadState::ready;
}

sys::Result<void, WriteError> Writer::close_archive() {
  if (files_.empty()) {
    // Nothing went out yet: the start header goes in its own place and needs no patch.
    const StartHeader empty = make_start_header(0, 0, 0);
    // Calling the output directly bypasses drain, which would put the placeholder first.
    if (!output_(empty)) return sys::fail(WriteError{Kind::output, {}});
    return {};
  }
  std::optional<FolderRecord> folder;
  if (coder_) {
    if (auto finished = coder_->finish(buffer_); !finished) return finished;
    // packed_size_ grows only as drain sends bytes, so the flush must come before the folder
    // record reads it and before in_header_ stops the count.
    if (auto flushed = buffer_.flush(); !flushed) return flushed;
    folder = FolderRecord{coder_->id(), coder_->properties(), packed_size_, unpacked_size_};
  }
  const std::vector<std::uint8_t> header = build_header(files_, folder);
  in_header_ = true;
  if (auto appended = buffer_.append(header); !appended) return appended;
  if (auto flushed = buffer_.flush(); !flushed) return flushed;
  // The start header locates the header by the packed size, which is its distance from the end of
  // those first 32 bytes, and carries its length and CRC.
  head_ = make_start_header(packed_size_, header.size(), crc32(0, header));
  head_ready_ = started_;
  return {};
}

sys::Result<void, WriteError> Writer::drain(std::span<const std::uint8_t> bytes) {
  // The placeholder waits for the first real output and is not counted in packed_size_.
  if (!started_) {
    if (!output_(kPlaceholder)) return sys::fail(WriteError{Kind::output, {}});
    started_ = true;
  }
  if (!output_(bytes)) return sys::fail(WriteError{Kind::output, {}});
  if (!in_header_) packed_size_ = sys::checked::saturating_add<std::uint64_t>(packed_size_, bytes.size());
  return {};
}

sys::Result<void, WriteError> Writer::pack(std::span<const std::uint8_t> bytes) {
  // coder_ is set here: write_data returns early when nothing remains, and begin_entry makes a
  // coder for any entry with a size above zero.
  return coder_->feed(bytes, buffer_);
}

sys::Result<void, WriteError> Writer::usable() const {
  if (broken_) return sys::fail(WriteError{Kind::broken, {}});
  if (closed_) return sys::fail(WriteError{Kind::misuse, "The archive is closed"});
  return {};
}

template <class T>
sys::Result<T, WriteError> Writer::fatal(sys::Result<T, WriteError> result) {
  // Passes the result through unchanged; an error of lesser status leaves the writer usable.
  if (!result && result.error().status() == Status::fatal) broken_ = true;
  return result;
}

}  // namespace foreign::sevenzip
