/*
 * Turns a stream of input frames into an archive by driving libarchive's writer, and answers with
 * frames of its own. create_archive greets, configures the writer from the request, wipes the
 * password and opens the output; pump_input then reads frames and hands them to Pump, which checks
 * their order and sizes before the library sees them. The library's output comes back through
 * on_write, which cuts it into data frames. OutSink is shared by both directions: once its failed
 * flag is set, no more frames are attempted and the run ends with a broken pipe error. Other
 * failures travel to the client as fatal or per-entry error frames.
 */
#include "foreign/helper/write.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "foreign/proto/frame.hpp"
#include "foreign/proto/sets.hpp"
#include "foreign/sevenzip/archive_7zip_head.h"
#include "registry/defaults.hpp"
#include "registry/error.hpp"
#include "sys/utf8.hpp"

namespace foreign::helper {
namespace write {
namespace {

using proto::ErrorCode;

constexpr int kInputFd = 0;

// Library messages and names from the request can hold bytes that are not UTF-8, so they pass
// through here before they enter a frame.
std::string lossy(std::string_view text) {
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string lossy(const char* text) { return text == nullptr ? std::string() : lossy(std::string_view(text)); }

std::string library_error(archive* a) { return lossy(archive_error_string(a)); }

// The library takes C strings and would stop at the first NUL: the method "de\0flate" would arrive
// as "de". Callers refuse such text instead.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string nul_in(std::string_view text) { return fmt::format("NUL у «{}»", lossy(text)); }

// Changes ASCII letters alone and ignores the locale; bytes of multi-byte characters stay as they
// are.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

Failure library_failure(archive* a) { return {classify_write_error(a), library_error(a)}; }

sys::IoResult<void> send(sys::ByteWriter& out, const proto::Msg& msg) { return msg.write(out); }

sys::IoResult<void> fatal(sys::ByteWriter& out, ErrorCode code, std::string detail) {
  return send(out, proto::Msg{proto::Msg::Fatal{proto::ErrorFrame{code, std::nullopt, std::move(detail), {}}}});
}

sys::IoResult<void> fatal(sys::ByteWriter& out, const Failure& failure) { return fatal(out, failure.code, failure.detail); }

// The answer when the output itself is broken: an error frame could not get through either.
auto broken_pipe() { return sys::fail(std::make_error_code(std::errc::broken_pipe)); }

// Sets an option whose refusal ends the run. A module that refuses without a word of its own
// would otherwise be reported as an empty write error; the pair it refused says more.
std::optional<Failure> required_option(archive* a, bool on_filter, const std::string& key, const std::string& value) {
  auto rc = set_option(a, on_filter, key, value);
  if (!rc) return rc.error();
  // A warning counts as a refusal here as well: anything but ARCHIVE_OK goes on to the failure
  // below.
  if (*rc == ARCHIVE_OK) return std::nullopt;
  if (archive_error_string(a) == nullptr || *archive_error_string(a) == '\0')
    return Failure{ErrorCode::UnsupportedFeature, fmt::format("{}={}", lossy(key), lossy(value))};
  return library_failure(a);
}

struct WriterGuard {
  // archive_write_free closes a writer that is still open, and closing can call on_write. The
  // OutSink must therefore outlive the guard, which is why create_archive declares the sink first.
  archive* a = nullptr;
  ~WriterGuard() {
    if (a != nullptr) archive_write_free(a);
  }
};

// Whether the writer of `request` opened; a failure has already been reported as its frame.
struct Configured {
  bool ok = false;
  sys::IoResult<void> sent;
};

// Prepares a new writer and stops at the first failure. Format and filter come first because
// libarchive offers an option to the modules already registered; set earlier, it would find none
// to take it.
sys::Result<void, Failure> configure(archive* a, const proto::Request& request,
                                     std::optional<core_crypto::secret::Guarded>& password) {
  if (!request.writer) return sys::fail(Failure{ErrorCode::Protocol, "немає writer"});
  const std::string& writer = *request.writer;
  if (has_nul(writer)) return sys::fail(Failure{ErrorCode::Protocol, nul_in(writer)});
  if (archive_write_set_format_by_name(a, writer.c_str()) != ARCHIVE_OK) return sys::fail(library_failure(a));

  bool filtered = false;
  // An empty filter name means the same as no filter.
  if (request.filter && !request.filter->empty()) {
    if (has_nul(*request.filter)) return sys::fail(Failure{ErrorCode::Protocol, nul_in(*request.filter)});
    if (archive_write_add_filter_by_name(a, request.filter->c_str()) != ARCHIVE_OK)
      return sys::fail(library_failure(a));
    filtered = true;
  }

  // Formats that do not know the option only warn.
  (void)set_option(a, false, "hdrcharset", "UTF-8");

  if (request.method) {
    if (auto failed = required_option(a, false, "compression", *request.method)) return sys::fail(*failed);
  }
  if (request.level) {
    // The level belongs to whatever compresses: with "ustar" and "gzip", level 9 goes to the gzip
    // filter, while "zip" without a filter gets it as a format option.
    if (auto failed = required_option(a, filtered, "compression-level", std::to_string(*request.level)))
      return sys::fail(*failed);
  }

  // A password that would go unused is refused, so the client never gets a plain archive where it
  // expected a protected one.
  if (!request.encryption && password)
    return sys::fail(Failure{ErrorCode::UnsupportedFeature, fmt::format("{}: пароль не підтримується", lossy(writer))});
  if (request.encryption && !password) return sys::fail(Failure{ErrorCode::NeedsPassword, {}});
  if (request.encryption && password) {
    if (auto failed = required_option(a, false, "encryption", *request.encryption)) return sys::fail(*failed);
    if (auto set = set_passphrase(a, password->bytes()); !set) return sys::fail(set.error());
  }

  archive_write_set_bytes_in_last_block(a, 1);
  return {};
}

// The library hands its output on in blocks of this size, one data frame each. Its default of
// 10 KiB cost a frame, a write here and a read or two on the client's side per 10 KiB of
// archive; a block of a whole frame sends the archive in the fewest frames, large enough to be
// lent to the pipe. The last block is never padded (one byte in the last block), so the archive's
// bytes do not change with the size.
void set_block_size(archive* a, std::size_t frame) {
  // The library takes the size as an int; a larger value would turn negative in the cast.
  constexpr std::size_t kLargest = std::numeric_limits<int>::max();
  archive_write_set_bytes_per_block(a, static_cast<int>(std::min(frame, kLargest)));
}

// The state of one create run's input.
class Pump {
 public:
  Pump(archive* a, OutSink& sink) : a_(a), sink_(sink) {}

  // One input frame; answers whether the run goes on, or the write failure that ended it.
  sys::IoResult<bool> step(proto::Input input) {
    // The order of the tests is free, as an input holds one alternative; what is left after the
    // three is the end of the input.
    if (auto* entry = std::get_if<proto::EntryHeader>(&input.value)) return on_entry(*entry);
    if (auto* data = std::get_if<proto::Input::Data>(&input.value)) return on_data(data->bytes.bytes());
    if (auto* end = std::get_if<proto::EntryEnd>(&input.value)) return on_entry_end(*end);
    return on_end();
  }

  // Ends the run with a fatal frame. False means the run is over and the client has been told; an
  // error means that the output failed and nothing more can be said.
  sys::IoResult<bool> stop(ErrorCode code, std::string detail) {
    if (sink_.failed) return broken_pipe();
    auto sent = fatal(sink_.out, code, std::move(detail));
    if (!sent) return sys::fail(sent.error());
    return false;
  }

 private:
  // None lies between entries. Accepted means the library took the header. Skipped means the entry
  // was refused, yet its data and end frames still arrive and must be consumed.
  enum class State : std::uint8_t { None, Accepted, Skipped };

  sys::IoResult<bool> stop_library() { return stop(classify_write_error(a_), library_error(a_)); }

  sys::IoResult<bool> go_on(const sys::IoResult<void>& sent) {
    if (!sent) return sys::fail(sent.error());
    return true;
  }

  sys::IoResult<bool> on_entry(const proto::EntryHeader& header) {
    // An entry must be closed by its end frame before the next one starts.
    if (state_ != State::None) return stop(ErrorCode::Protocol, "кадр поза порядком");
    int type = 0;
    switch (header.kind) {
      case proto::EntryKind::File: type = AE_IFREG; break;
      case proto::EntryKind::Dir: type = AE_IFDIR; break;
      case proto::EntryKind::Symlink: type = AE_IFLNK; break;
      // Hard links and other kinds are refused as a protocol error, which ends the whole run and
      // not just this entry.
      default: return stop(ErrorCode::Protocol, "вид запису");
    }
    const std::string path(header.path.begin(), header.path.end());
    if (has_nul(path)) return stop(ErrorCode::Protocol, "NUL у шляху");
    std::string target;
    if (header.kind == proto::EntryKind::Symlink && header.link) target.assign(header.link->begin(), header.link->end());
    if (has_nul(target)) return stop(ErrorCode::Protocol, "NUL у шляху");

    // Set before the first step that can skip the entry, because the frames that follow a skipped
    // entry are still checked against these values.
    index_ = header.index;
    // A file without a size counts as empty, and so do directories and links; a single content
    // byte for them is already too long.
    expected_ = header.kind == proto::EntryKind::File ? header.size.value_or(0) : 0;
    received_ = 0;

    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    if (!entry) return skip(ErrorCode::ResourceLimit, "archive_entry_new");
    // Answers 0 when the path is not valid UTF-8. That costs this entry alone; the run goes on.
    if (archive_entry_update_pathname_utf8(entry.get(), path.c_str()) == 0)
      return skip(ErrorCode::WriteError, "шлях не в UTF-8");
    archive_entry_set_filetype(entry.get(), static_cast<unsigned>(type));
    // Keeps the permission, set-id and sticky bits and drops file type bits: 0100644 becomes 0644.
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(header.mode & 07777U));
    constexpr auto kMaxSize = static_cast<std::uint64_t>(std::numeric_limits<la_int64_t>::max());
    // The library's size is signed; a count above its maximum would turn negative in the cast.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(std::min(expected_, kMaxSize)));
    if (header.mtime) archive_entry_set_mtime(entry.get(), *header.mtime, static_cast<long>(header.mtime_nsec));
    if (header.kind == proto::EntryKind::Symlink &&
        archive_entry_update_symlink_utf8(entry.get(), target.c_str()) == 0)
      return skip(ErrorCode::WriteError, "шлях не в UTF-8");

    const int rc = archive_write_header(a_, entry.get());
    // Writing a header can push output through on_write, so a broken output is looked for before
    // the library's own code is judged.
    if (sink_.failed) return broken_pipe();
    if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) {
      state_ = State::Accepted;
      return true;
    }
    // These codes concern this entry and leave the writer usable. What remains, such as
    // ARCHIVE_FATAL, ends the run.
    if (rc == ARCHIVE_FAILED || rc == ARCHIVE_RETRY) return skip(classify_write_error(a_), library_error(a_));
    return stop_library();
  }

  // Reports the entry as failed and lets the run go on; the client may have sent the entry's
  // contents already, and on_data drops them.
  sys::IoResult<bool> skip(ErrorCode code, std::string detail) {
    state_ = State::Skipped;
    return go_on(send(sink_.out, proto::Msg{proto::Msg::EntryError{
                                      proto::ErrorFrame{code, index_, std::move(detail), {}}}}));
  }

  sys::IoResult<bool> on_data(std::span<const std::uint8_t> bytes) {
    if (state_ == State::None) return stop(ErrorCode::Protocol, "кадр поза порядком");
    // Saturates instead of wrapping, so that a huge total cannot come out small and pass the check
    // below.
    received_ = received_ > UINT64_MAX - bytes.size() ? UINT64_MAX : received_ + bytes.size();
    // Checked before the library sees the bytes, and for skipped entries too. With size 5, "he"
    // makes 2 and "llo!" makes 6, which is refused.
    if (received_ > expected_) return stop(ErrorCode::Protocol, "вміст довший за розмір");
    if (state_ == State::Skipped) return true;
    // The library may take part of the bytes; the loop offers the rest again.
    while (!bytes.empty()) {
      const la_ssize_t n = archive_write_data(a_, bytes.data(), bytes.size());
      if (sink_.failed) return broken_pipe();
      if (n < 0) return stop_library();
      // Taking nothing of bytes the entry still expects would end it short while the client
      // is told every byte was written.
      if (n == 0) {
        const std::string text = library_error(a_);
        return stop(text.empty() ? ErrorCode::WriteError : classify_write_error(a_),
                    text.empty() ? std::string("вміст прийнято не повністю") : text);
      }
      // The bound keeps subspan in range whatever count the library answers.
      bytes = bytes.subspan(std::min(static_cast<std::size_t>(n), bytes.size()));
    }
    return true;
  }

  sys::IoResult<bool> on_entry_end(const proto::EntryEnd& end) {
    if (state_ == State::None) return stop(ErrorCode::Protocol, "кадр поза порядком");
    // Index, the client's own count and the declared size must all agree. The last comparison
    // catches an entry that ended short of its size.
    if (end.index != index_ || end.bytes != received_ || received_ != expected_)
      return stop(ErrorCode::Protocol, "кінець запису не збігся");
    // A skipped entry was answered by its error frame, so it gets no end frame and is not counted.
    if (state_ == State::Skipped) {
      state_ = State::None;
      return true;
    }
    const int rc = archive_write_finish_entry(a_);
    if (sink_.failed) return broken_pipe();
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return stop_library();
    state_ = State::None;
    ++finished_;
    return go_on(send(sink_.out, proto::Msg{proto::EntryEnd{index_, received_}}));
  }

  sys::IoResult<bool> on_end() {
    if (state_ != State::None) return stop(ErrorCode::Protocol, "кадр поза порядком");
    // Closing writes what the format still owes, such as tar's final blocks, so these data frames
    // leave before the done frame. A warning is not accepted here, unlike for headers and entry
    // ends.
    const int rc = archive_write_close(a_);
    if (sink_.failed) return broken_pipe();
    if (rc != ARCHIVE_OK) return stop_library();
    proto::Done done;
    done.entries = finished_;
    done.format = lossy(archive_format_name(a_));
    done.format_detail = done.format;
    done.filters = write_filter_names(a_);
    unsigned char head[32] = {};
    // Succeeds when there is a 7-Zip start header to hand over; otherwise the head stays unset.
    if (archive_write_7zip_get_head(a_, head) == ARCHIVE_OK) done.head = std::vector<std::uint8_t>(head, head + 32);
    auto sent = send(sink_.out, proto::Msg{std::move(done)});
    if (!sent) return sys::fail(sent.error());
    // The same answer as after a fatal frame: the loop stops either way, and the frame tells the
    // client which it was.
    return false;
  }

  archive* a_;
  OutSink& sink_;
  State state_ = State::None;
  std::uint64_t index_ = 0;
  std::uint64_t expected_ = 0;
  std::uint64_t received_ = 0;
  // Entries the library accepted and finished; skipped ones are left out.
  std::uint64_t finished_ = 0;
};

}  // namespace

sys::IoResult<void> create_archive(const proto::Request& request, std::optional<core_crypto::secret::Guarded> password,
                                   sys::ByteWriter& out) {
  {
    auto sent = send(out, proto::Msg{proto::Hello::current(lossy(archive_version_string()))});
    // Flushed at once, so the greeting is out before the set-up and before any input is awaited.
    if (sent) sent = out.flush();
    if (!sent) return sent;
  }
  auto defaults = registry::defaults::Defaults::embedded();
  if (!defaults) return fatal(out, ErrorCode::Protocol, defaults.error().display());
  const std::uint64_t frame_max = defaults->foreign.frame_max.bytes;
  // The smallest of the three limits, but at least 1: with a piece size of 0, on_write would never
  // get to the end of its buffer. A requested chunk of 0 thus gives one-byte frames.
  OutSink sink{out, static_cast<std::size_t>(std::max<std::uint64_t>(
                        1, std::min<std::uint64_t>({frame_max, request.chunk, SIZE_MAX})))};

  WriterGuard guard{archive_write_new()};
  archive* a = guard.a;
  if (a == nullptr) return fatal(out, ErrorCode::ResourceLimit, "archive_write_new");

  auto configured = configure(a, request, password);
  password.reset();  // wiped before any output, whichever way the set-up went
  if (!configured) return fatal(out, configured.error());
  set_block_size(a, sink.chunk);

  if (archive_write_open(a, &sink, nullptr, on_write, nullptr) != ARCHIVE_OK) {
    // Opening can already produce output; if that failed, a fatal frame would fail as well.
    if (sink.failed) return broken_pipe();
    return fatal(out, library_failure(a));
  }
  return pump_input(a, sink, frame_max);
}

// Answers the library's own code untouched, so the caller decides what a warning means; a Failure
// stands here for a NUL in the key or the value.
sys::Result<int, Failure> set_option(archive* a, bool on_filter, const std::string& key, const std::string& value) {
  if (has_nul(key)) return sys::fail(Failure{ErrorCode::Protocol, nul_in(key)});
  if (has_nul(value)) return sys::fail(Failure{ErrorCode::Protocol, nul_in(value)});
  // A warning left by an earlier option must not pass for this one's reason.
  archive_clear_error(a);
  // A null module name offers the option to whichever module knows the key.
  return on_filter ? archive_write_set_filter_option(a, nullptr, key.c_str(), value.c_str())
                   : archive_write_set_format_option(a, nullptr, key.c_str(), value.c_str());
}

sys::Result<void, Failure> set_passphrase(archive* a, std::span<const std::uint8_t> password) {
  if (std::find(password.begin(), password.end(), std::uint8_t{0}) != password.end())
    return sys::fail(Failure{ErrorCode::Protocol, "NUL у паролі"});
  int rc = ARCHIVE_OK;
  {
    // The zero-terminated copy the library needs lives in guarded memory only for the call.
    auto terminated = core_crypto::secret::Guarded::create(password.size() + 1, [&](std::span<std::uint8_t> to) {
      std::copy(password.begin(), password.end(), to.begin());
      // The extra byte allocated above holds this zero: a password of 6 bytes takes 7, and the
      // zero lands at index 6.
      to[password.size()] = 0;
    });
    if (!terminated) return sys::fail(Failure{ErrorCode::ResourceLimit, "memory allocation failed"});
    rc = archive_write_set_passphrase(a, reinterpret_cast<const char*>(terminated->bytes().data()));
  }
  if (rc != ARCHIVE_OK) return sys::fail(library_failure(a));
  return {};
}

// Called from C code, which no exception may cross, hence noexcept.
long on_write(archive* /*a*/, void* client, const void* buffer, std::size_t length) noexcept {
  auto& sink = *static_cast<OutSink*>(client);
  if (length == 0) return 0;
  std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer), length);
  while (!bytes.empty()) {
    // With a chunk of 4096, a block of 10000 bytes leaves as 4096, 4096 and 1808.
    const std::size_t piece = std::min(bytes.size(), sink.chunk);
    // Borrowing avoids a copy; the library's buffer is valid during this call, and the frame is
    // written before it returns.
    proto::Msg data{proto::Msg::Data{proto::Payload::borrowed(bytes.first(piece))}};
    if (!data.write(sink.out)) {
      // The library turns -1 into an error of its own; the flag lets callers tell a broken output
      // from a failure to write the archive.
      sink.failed = true;
      return -1;
    }
    bytes = bytes.subspan(piece);
  }
  sink.count = sink.count > UINT64_MAX - length ? UINT64_MAX : sink.count + length;
  // The full length is reported because the loop has sent all of it; a smaller number would make
  // the library send the rest again.
  return static_cast<long>(length);
}

sys::IoResult<void> pump_input(archive* a, OutSink& sink, std::uint64_t frame_max) {
  // The client sends small files' frames in batches of up to 128 KiB: read in pieces as large.
  constexpr std::size_t kInputReadBytes = 128 << 10;
  // The reader owns descriptor 0 from here on, so it is closed on each way out of this function.
  sys::BufferedReader reader(std::make_unique<sys::FdReader>(sys::UniqueFd(kInputFd)), kInputReadBytes);
  Pump pump(a, sink);
  for (;;) {
    if (sink.failed) return broken_pipe();
    sys::IoResult<bool> more = true;
    auto frame = proto::read_frame(reader, frame_max);
    if (!frame) {
      more = pump.stop(ErrorCode::Protocol, frame.error().display());
    } else if (!*frame) {
      // The end of the stream counts as a normal finish only after an end frame, which returns
      // before another read; here the input was cut off.
      more = pump.stop(ErrorCode::Protocol, "вхід обірвано");
    } else if (auto input = proto::Input::decode(std::move(**frame)); !input) {
      more = pump.stop(ErrorCode::Protocol, input.error().display());
    } else {
      more = pump.step(std::move(*input));
    }
    if (!more) return sys::fail(more.error());
    // False covers both the finished archive and a reported failure, so both end in success: the
    // output worked.
    if (!*more) return {};
  }
}

// libarchive has no code of its own for a missing feature, so the message text decides. "xz
// compression not supported on this platform" matches a needle; "No such format 'nonesuch'"
// matches none and stays a write error.
ErrorCode classify_write_error(archive* a) {
  // Comes first because running out of memory is known by its number, whatever the message says.
  if (archive_errno(a) == ENOMEM) return ErrorCode::ResourceLimit;
  const std::string text = lower(library_error(a));
  for (const std::string_view needle :
       {"unsupported", "support unavailable", "not supported", "no support", "unknown", "undefined option"}) {
    if (text.find(needle) != std::string::npos) return ErrorCode::UnsupportedFeature;
  }
  return ErrorCode::WriteError;
}

void meet_writer_types() {
  for (const char* method : {"copy", "deflate", "bzip2", "zstd"}) {
    WriterGuard guard{archive_write_new()};
    if (guard.a == nullptr || archive_write_set_format_7zip(guard.a) != ARCHIVE_OK) return;
    (void)archive_write_set_format_option(guard.a, nullptr, "compression", method);
    std::vector<unsigned char> buffer(4096);
    std::size_t used = 0;
    // A method that cannot be opened is passed over and the next one is tried; the other early
    // exits give up altogether. Results of the write calls are ignored, as running the code is all
    // that counts.
    if (archive_write_open_memory(guard.a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) continue;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    if (!entry) return;
    archive_entry_set_pathname(entry.get(), "a");
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), 1);
    if (archive_write_header(guard.a, entry.get()) == ARCHIVE_OK) {
      (void)archive_write_data(guard.a, "a", 1);
      (void)archive_write_finish_entry(guard.a);
    }
    (void)archive_write_close(guard.a);
  }
}

}  // namespace write

std::vector<std::string> write_filter_names(archive* a) {
  std::vector<std::string> names;
  const int count = archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    // An archive without compression still lists a "none" filter; leaving it out makes the result
    // empty.
    if (archive_filter_code(a, i) == ARCHIVE_FILTER_NONE) continue;
    const char* name = archive_filter_name(a, i);
    // A filter without a name keeps its place as an empty string, so the order still matches the
    // chain.
    names.push_back(name == nullptr ? std::string() : sys::utf8::decode_lossy(std::span(
                                                          reinterpret_cast<const std::uint8_t*>(name), std::strlen(name))));
  }
  return names;
}

}  // namespace foreign::helper
