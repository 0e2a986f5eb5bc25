/*
 * Wraps the C++ 7z Reader in a handle for C callers, turning its results into integer codes and
 * keeping the last failure's text and number on the handle. A caller creates the handle around a
 * byte-reading callback, sets threads if wanted, opens the archive, then lists entries or selects
 * one and pulls its data until 0 comes back. Opening, selecting and reading catch std::bad_alloc,
 * because an exception must not unwind into C.
 */
#include "foreign/sevenzip/reader_c.h"

#include <new>
#include <optional>
#include <string>

#include "clean-codecs/ffi/mem_limit.hpp"
#include "foreign/sevenzip/reader.hpp"

struct kx_7z_reader {
  kx_7z_read_at_fn read_at = nullptr;
  void* context = nullptr;
  // Empty until an open succeeds; the other calls test this to tell whether an archive is open.
  std::optional<foreign::sevenzip::Reader> reader;
  // A later success does not clear the error fields, so the return code, not these, tells whether
  // a call failed.
  std::string error;
  bool has_error = false;
  int errnum = 0;
  unsigned threads = 1;
};

namespace {

using foreign::sevenzip::ReadError;

// The status is returned as a plain int beside the KX_7Z_ codes, so the two sets of values must
// stay equal.
int report(kx_7z_reader* r, const ReadError& e) {
  r->error = e.display();
  r->has_error = true;
  r->errnum = e.errnum();
  return static_cast<int>(e.result);
}

int misuse(kx_7z_reader* r, const char* text) {
  return report(r, ReadError{ReadError::Kind::unsupported, text, foreign::sevenzip::Status::failed});
}

// FILETIME (100 ns units since 1601) as seconds and nanoseconds since 1970.
void unix_time(std::uint64_t filetime, int64_t& seconds, uint32_t& nanoseconds) {
  constexpr std::int64_t kEpochSeconds = 11'644'473'600;
  // Whole seconds are split off before the epoch shift, so times before 1970 get negative seconds
  // and a forward-counting fraction: 116444735995000000 gives -1 s and 500000000 ns, half a second
  // before 1970.
  const auto ticks = static_cast<std::int64_t>(filetime / 10'000'000);
  seconds = ticks - kEpochSeconds;
  nanoseconds = static_cast<uint32_t>(filetime % 10'000'000) * 100u;
}

}  // namespace

extern "C" {

kx_7z_reader* kx_7z_reader_new(kx_7z_read_at_fn read_at, void* context) {
  auto* r = new (std::nothrow) kx_7z_reader;
  if (r == nullptr) return nullptr;
  r->read_at = read_at;
  r->context = context;
  return r;
}

void kx_7z_reader_free(kx_7z_reader* reader) { delete reader; }

void kx_7z_reader_set_threads(kx_7z_reader* reader, unsigned threads) {
  if (reader != nullptr) reader->threads = threads;
}

int kx_7z_reader_open(kx_7z_reader* reader, uint64_t size) {
  if (reader == nullptr) return KX_7Z_FATAL;
  if (reader->read_at == nullptr) return misuse(reader, "No byte source");
  try {
    // The callback and context are copied in and used again by later selects and reads, so the
    // context must outlive the open archive. Empty reads succeed without a call, and the
    // callback's 0 becomes true.
    auto read_at = [fn = reader->read_at, ctx = reader->context](std::uint64_t offset, std::span<std::uint8_t> out) {
      return out.empty() || fn(ctx, offset, out.data(), out.size()) == 0;
    };
    auto opened = foreign::sevenzip::Reader::open(read_at, size);
    if (!opened) return report(reader, opened.error());
    // Reopening replaces the previous Reader, which ends the life of names already handed out from
    // it.
    reader->reader.emplace(std::move(*opened));
    // Must come before the first select, since the setting affects only folders opened afterwards.
    reader->reader->set_threads(
        foreign::sevenzip::DecodeThreads{.threads = reader->threads, .memory = clean_codecs::ffi::mem_limit()});
    return KX_7Z_OK;
  } catch (const std::bad_alloc&) {
    return report(reader, ReadError{ReadError::Kind::no_memory, "No memory for 7-Zip decompression",
                                    foreign::sevenzip::Status::fatal});
  }
}

size_t kx_7z_reader_count(const kx_7z_reader* reader) {
  return reader != nullptr && reader->reader ? reader->reader->entries().size() : 0;
}

int kx_7z_reader_has_encrypted(const kx_7z_reader* reader) {
  return reader != nullptr && reader->reader && reader->reader->archive().has_encrypted ? 1 : 0;
}

int kx_7z_reader_entry(const kx_7z_reader* reader, size_t index, kx_7z_read_entry* entry) {
  // The handle is const here, so a refusal records no error text.
  if (reader == nullptr || entry == nullptr || !reader->reader || index >= reader->reader->entries().size())
    return KX_7Z_FAILED;
  const auto& e = reader->reader->entries()[index];
  *entry = kx_7z_read_entry{};
  // Borrowed from the entry, not copied; the length is in bytes without a terminator, so "a.c"
  // gives 6.
  entry->name_utf16le = reinterpret_cast<const unsigned char*>(e.name.data());
  entry->name_bytes = e.name.size() * 2;
  entry->mode = e.mode();
  entry->size = e.size;
  entry->has_stream = e.has_stream ? 1 : 0;
  entry->is_dir = e.is_dir ? 1 : 0;
  entry->encrypted = e.encrypted ? 1 : 0;
  if (e.mtime) {
    entry->has_mtime = 1;
    unix_time(*e.mtime, entry->mtime_sec, entry->mtime_nsec);
  }
  if (e.atime) {
    entry->has_atime = 1;
    unix_time(*e.atime, entry->atime_sec, entry->atime_nsec);
  }
  if (e.ctime) {
    entry->has_ctime = 1;
    unix_time(*e.ctime, entry->ctime_sec, entry->ctime_nsec);
  }
  return KX_7Z_OK;
}

int kx_7z_reader_select(kx_7z_reader* reader, size_t index) {
  if (reader == nullptr) return KX_7Z_FATAL;
  if (!reader->reader) return misuse(reader, "The archive is not open");
  try {
    auto selected = reader->reader->select(index);
    return selected ? KX_7Z_OK : report(reader, selected.error());
  } catch (const std::bad_alloc&) {
    return report(reader, ReadError{ReadError::Kind::no_memory, "No memory for 7-Zip decompression",
                                    foreign::sevenzip::Status::fatal});
  }
}

int64_t kx_7z_reader_data(kx_7z_reader* reader, void* bytes, size_t length) {
  if (reader == nullptr) return KX_7Z_FATAL;
  if (!reader->reader) return misuse(reader, "The archive is not open");
  // A null buffer is accepted when the length is 0.
  if (bytes == nullptr && length > 0) return misuse(reader, "No buffer");
  try {
    auto got = reader->reader->read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(bytes), length));
    if (!got) return report(reader, got.error());
    return static_cast<int64_t>(*got);
  } catch (const std::bad_alloc&) {
    return report(reader, ReadError{ReadError::Kind::no_memory, "No memory for 7-Zip decompression",
                                    foreign::sevenzip::Status::fatal});
  }
}

const char* kx_7z_reader_error_string(const kx_7z_reader* reader) {
  // The pointer is into the handle's string, so the next recorded failure or freeing the handle
  // invalidates it.
  return reader != nullptr && reader->has_error ? reader->error.c_str() : nullptr;
}

int kx_7z_reader_errno(const kx_7z_reader* reader) { return reader != nullptr ? reader->errnum : 0; }

}  // extern "C"
