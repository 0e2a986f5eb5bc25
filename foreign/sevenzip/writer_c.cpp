// The C face of the writer. No exception crosses it: allocation failure and any other fault
// become a fatal result, after which the writer only answers fatal.

#include "foreign/sevenzip/writer_c.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "foreign/sevenzip/writer.hpp"

// The handle C callers hold. It owns the text of the last failure, so the pointer given out by
// kx_7z_writer_error_string points into this object.
struct kx_7z_writer {
  explicit kx_7z_writer(foreign::sevenzip::Writer::Output output) : writer(std::move(output)) {}

  foreign::sevenzip::Writer writer;
  std::string error_text;
  bool has_error_text = false;
  int errnum = 0;
  bool poisoned = false;  // an exception left the writer in an unknown state
};

namespace {

using foreign::sevenzip::Status;
using foreign::sevenzip::WriteError;

// Records the failure for the error getters and returns its status as the C result. An empty text
// is marked as none, so the getter answers null. Nothing here is reset by a later success: text
// and number stay those of the last failure.
int report(kx_7z_writer* w, const WriteError& error) {
  w->error_text = error.display();
  w->has_error_text = !w->error_text.empty();
  w->errnum = error.errnum();
  return static_cast<int>(error.status());
}

int report_fault(kx_7z_writer* w, int errnum, const char* text) {
  // The flag and number are set first because storing the text allocates and can itself throw. In
  // that case the caller still gets the fatal code and the number, just without a text.
  w->poisoned = true;
  w->errnum = errnum;
  w->has_error_text = false;
  try {
    w->error_text = text;
    w->has_error_text = true;
  } catch (...) {
  }
  return KX_7Z_FATAL;
}

// Runs `body` on a usable writer, turning exceptions into a fatal result.
template <class Body>
auto guarded(kx_7z_writer* w, Body body) -> decltype(body()) {
  if (w == nullptr) return KX_7Z_FAILED;
  if (w->poisoned) return KX_7Z_FATAL;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return report_fault(w, ENOMEM, "Out of memory");
  } catch (...) {
    return report_fault(w, -1, "Internal error in the 7-Zip writer");
  }
}

template <class T>
int result_code(kx_7z_writer* w, const sys::Result<T, WriteError>& result) {
  return result ? KX_7Z_OK : report(w, result.error());
}

std::optional<foreign::sevenzip::Timestamp> timestamp(int has, std::int64_t seconds, std::uint32_t nanoseconds) {
  if (has == 0) return std::nullopt;
  return foreign::sevenzip::Timestamp{seconds, nanoseconds};
}

}  // namespace

extern "C" {

kx_7z_writer* kx_7z_writer_new(kx_7z_output_fn output, void* context) {
  if (output == nullptr) return nullptr;
  try {
    // C callbacks answer 0 for success while Output expects true, hence the comparison. The
    // context is kept as a bare pointer, so it must stay valid as long as the writer may still
    // produce output.
    return new kx_7z_writer([output, context](std::span<const std::uint8_t> bytes) {
      return output(context, bytes.data(), bytes.size()) == 0;
    });
  } catch (...) {
    return nullptr;
  }
}

void kx_7z_writer_free(kx_7z_writer* writer) { delete writer; }

int kx_7z_writer_set_option(kx_7z_writer* writer, const char* key, const char* value) {
  return guarded(writer, [&]() -> int {
    // A string_view cannot be built from a null pointer, so a null key is answered here, like an
    // unknown one.
    if (key == nullptr) return KX_7Z_WARN;
    std::optional<std::string_view> v;
    // A null value stays an empty optional, which set_option can tell apart from an empty string.
    if (value != nullptr) v = value;
    auto taken = writer->writer.set_option(key, v);
    if (!taken) return report(writer, taken.error());
    return *taken ? KX_7Z_OK : KX_7Z_WARN;
  });
}

int kx_7z_writer_header(kx_7z_writer* writer, const kx_7z_entry* entry) {
  return guarded(writer, [&]() -> int {
    if (entry == nullptr || entry->path_utf8 == nullptr)
      return report(writer, WriteError{WriteError::Kind::misuse, "Entry without a pathname"});
    // The entry only views the caller's strings, which is enough because begin_entry converts the
    // name and writes the link target before it returns.
    foreign::sevenzip::Entry e;
    e.path = entry->path_utf8;
    // The mask keeps the type bits alone: 0100640 gives 0100000, a file, while 0010644 gives
    // 0010000, a FIFO, and is refused. That refusal comes before begin_entry, so an entry already
    // open stays open.
    switch (entry->mode & 0170000u) {
      case 0100000u: e.kind = foreign::sevenzip::EntryKind::file; break;
      case 0040000u: e.kind = foreign::sevenzip::EntryKind::dir; break;
      case 0120000u: e.kind = foreign::sevenzip::EntryKind::symlink; break;
      default:
        return report(writer, WriteError{WriteError::Kind::bad_entry,
                                         "Unsupported file type of '" + std::string(entry->path_utf8) + "'"});
    }
    e.permissions = entry->mode & 07777u;
    // Passed on for every kind; begin_entry uses it for files and takes a link's size from its
    // target.
    e.size = entry->size;
    if (entry->link_utf8 != nullptr) e.link = entry->link_utf8;
    e.mtime = timestamp(entry->has_mtime, entry->mtime_sec, entry->mtime_nsec);
    e.atime = timestamp(entry->has_atime, entry->atime_sec, entry->atime_nsec);
    e.ctime = timestamp(entry->has_ctime, entry->ctime_sec, entry->ctime_nsec);
    return result_code(writer, writer->writer.begin_entry(e));
  });
}

int64_t kx_7z_writer_data(kx_7z_writer* writer, const void* bytes, size_t length) {
  return guarded(writer, [&]() -> int64_t {
    // A null buffer is accepted with length 0, which takes nothing.
    if (bytes == nullptr && length > 0)
      return report(writer, WriteError{WriteError::Kind::misuse, "No data buffer"});
    // The count must fit the result; a longer buffer is taken in part.
    const std::size_t limit = std::min<std::size_t>(length, INT64_MAX);
    auto taken = writer->writer.write_data(std::span(static_cast<const std::uint8_t*>(bytes), limit));
    if (!taken) return report(writer, taken.error());
    // Counts are zero or more and the error codes are negative, so one return value can carry
    // both.
    return static_cast<int64_t>(*taken);
  });
}

int kx_7z_writer_finish_entry(kx_7z_writer* writer) {
  return guarded(writer, [&]() -> int { return result_code(writer, writer->writer.finish_entry()); });
}

int kx_7z_writer_close(kx_7z_writer* writer) {
  return guarded(writer, [&]() -> int { return result_code(writer, writer->writer.close()); });
}

int kx_7z_writer_get_head(const kx_7z_writer* writer, unsigned char head[KX_7Z_HEAD_SIZE]) {
  if (writer == nullptr || head == nullptr) return KX_7Z_FAILED;
  // The copy supplies the fixed-size span the writer asks for, and the caller's buffer is touched
  // only when the head is ready. This call does not go through guarded, so it records no error
  // text or number.
  std::array<std::uint8_t, foreign::sevenzip::kStartHeaderSize> copy{};
  switch (writer->writer.get_head(copy)) {
    case foreign::sevenzip::HeadState::ready:
      std::copy(copy.begin(), copy.end(), head);
      return KX_7Z_OK;
    case foreign::sevenzip::HeadState::not_needed:
      return KX_7Z_WARN;
    case foreign::sevenzip::HeadState::not_ready:
      return KX_7Z_FAILED;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return KX_7Z_FAILED;
}

const char* kx_7z_writer_error_string(const kx_7z_writer* writer) {
  if (writer == nullptr || !writer->has_error_text) return nullptr;
  return writer->error_text.c_str();
}

int kx_7z_writer_errno(const kx_7z_writer* writer) { return writer == nullptr ? 0 : writer->errnum; }

}  // extern "C"
