/*
 * Turns raw frames into typed messages and back for three frame sets. Decoding first checks the id
 * against the set's list, then switches on it to parse a record, take over the value as data or a
 * password, or yield an end marker. Writing visits the variant, and the alternative held selects
 * the frame id. The functions keep no state between frames and do not check the order in which
 * frames arrive.
 */
#include "foreign/proto/sets.hpp"

#include <algorithm>
#include <array>

#include "core-crypto/sodium.hpp"
#include "foreign/proto/tags.hpp"

namespace foreign::proto {
namespace frame = tags::frame;

namespace {

// Which ids each reading side accepts; the protocol's other ids are refused as unexpected.
constexpr std::array kMsgIds = {frame::kHello, frame::kEntry,      frame::kData, frame::kEntryEnd,
                                frame::kEntryError, frame::kDone, frame::kFatal};
// Keep this list and the switch in Control::decode in step: an id added here without its own case
// would fall to the default and be read as End.
constexpr std::array kControlIds = {frame::kRequest, frame::kPassword, frame::kEnd};
// Entry, data and entry end have the same ids here as in kMsgIds, so an id alone does not tell
// which direction a frame belongs to. The caller chooses the set by the decoder it calls.
constexpr std::array kInputIds = {frame::kEntry, frame::kData, frame::kEntryEnd, frame::kEnd};

// Searches the protocol's whole frame table, not one set's list. That lets refused() tell a frame
// sent to the wrong side from an unassigned id: Input::decode reports 0x10, a request, as
// unexpected, but 0x03 as an unknown frame.
bool is_known(std::uint64_t id) {
  return std::any_of(tags::kFrames.begin(), tags::kFrames.end(), [id](const tags::FrameDef& def) { return def.id == id; });
}

// The error for an id the reading side does not accept.
ProtoError refused(std::uint64_t id) { return is_known(id) ? ProtoError::unexpected(id) : ProtoError::unknown_frame(id); }

// The id lists must hold std::uint64_t, which the frame constants give them by deduction; N lets
// lists of different lengths share this search.
template <std::size_t N>
bool accepts(const std::array<std::uint64_t, N>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Decodes a record into the variant alternative `Wrap` built from it.
template <class Set, class Record, class Wrap = Record>
Result<Set> decoded(const Frame& frame) {
  auto record = Record::decode(frame.value);
  // A record's decoding error is passed on unchanged.
  if (!record) return sys::fail(record.error());
  // Wrap is needed where two alternatives carry the same record: EntryError and Fatal both hold an
  // ErrorFrame, so the record's type alone could not pick one.
  if constexpr (std::is_same_v<Wrap, Record>) {
    return Set{std::move(*record)};
  } else {
    return Set{Wrap{std::move(*record)}};
  }
}

// The encoded bytes are a temporary that lives until write_frame returns.
template <class Record>
sys::IoResult<void> write_record(sys::ByteWriter& out, std::uint64_t id, const Record& record) {
  return write_frame(out, id, record.encode());
}

// The value of an end frame, which carries no bytes.
constexpr Bytes kEmpty{};

}  // namespace

// --- Msg -----------------------------------------------------------------------------------------

Result<Msg> Msg::decode(Frame frame) {
  // Runs before the switch, so that the default there can stand for the one accepted id without a
  // case, kFatal.
  if (!accepts(kMsgIds, frame.id)) return sys::fail(refused(frame.id));
  switch (frame.id) {
    case frame::kHello: return decoded<Msg, Hello>(frame);
    case frame::kEntry: return decoded<Msg, EntryHeader>(frame);
    // Moves the frame's value into the payload, so the data is not copied here.
    case frame::kData: return Msg{Data{Payload::owned(std::move(frame.value))}};
    case frame::kEntryEnd: return decoded<Msg, EntryEnd>(frame);
    case frame::kEntryError: return decoded<Msg, ErrorFrame, EntryError>(frame);
    case frame::kDone: return decoded<Msg, Done>(frame);
    default: return decoded<Msg, ErrorFrame, Fatal>(frame);
  }
}

sys::IoResult<void> Msg::write(sys::ByteWriter& out) const {
  // std::visit needs a call for every alternative, so a new one without an overload here fails to
  // compile.
  struct Writer {
    sys::ByteWriter& out;
    sys::IoResult<void> operator()(const Hello& hello) const { return write_record(out, frame::kHello, hello); }
    sys::IoResult<void> operator()(const EntryHeader& entry) const { return write_record(out, frame::kEntry, entry); }
    sys::IoResult<void> operator()(const Data& data) const { return write_frame(out, frame::kData, data.bytes.bytes()); }
    sys::IoResult<void> operator()(const EntryEnd& end) const { return write_record(out, frame::kEntryEnd, end); }
    sys::IoResult<void> operator()(const EntryError& error) const {
      return write_record(out, frame::kEntryError, error.error);
    }
    sys::IoResult<void> operator()(const Done& done) const { return write_record(out, frame::kDone, done); }
    sys::IoResult<void> operator()(const Fatal& fatal) const { return write_record(out, frame::kFatal, fatal.error); }
  };
  return std::visit(Writer{out}, value);
}

// --- Control -------------------------------------------------------------------------------------

Result<Control> Control::decode(Frame frame) {
  if (!accepts(kControlIds, frame.id)) return sys::fail(refused(frame.id));
  switch (frame.id) {
    case frame::kRequest: return decoded<Control, Request>(frame);
    case frame::kPassword: {
      auto secret = core_crypto::secret::Guarded::copy_of(frame.value);
      // Wiped before the copy is checked, so the frame's plain bytes are cleared even when no
      // guarded memory could be had.
      core_crypto::sodium::memzero(frame.value);
      if (!secret) return sys::fail(ProtoError::io(std::make_error_code(std::errc::not_enough_memory)));
      return Control{Password(std::move(*secret))};
    }
    default: return Control{End{}};
  }
}

sys::IoResult<void> Control::write(sys::ByteWriter& out) const {
  struct Writer {
    sys::ByteWriter& out;
    sys::IoResult<void> operator()(const Request& request) const { return write_record(out, frame::kRequest, request); }
    sys::IoResult<void> operator()(const Password& password) const {
      // Written as raw bytes, with no record around them; bytes() gives the guarded copy if there
      // is one, else the borrowed view.
      return write_frame(out, frame::kPassword, password.bytes());
    }
    sys::IoResult<void> operator()(const End&) const { return write_frame(out, frame::kEnd, kEmpty); }
  };
  return std::visit(Writer{out}, value);
}

// --- Input ---------------------------------------------------------------------------------------

Result<Input> Input::decode(Frame frame) {
  // Leaves kEnd as the one id that reaches the default below, whose value is ignored.
  if (!accepts(kInputIds, frame.id)) return sys::fail(refused(frame.id));
  switch (frame.id) {
    case frame::kEntry: return decoded<Input, EntryHeader>(frame);
    case frame::kData: return Input{Data{Payload::owned(std::move(frame.value))}};
    case frame::kEntryEnd: return decoded<Input, EntryEnd>(frame);
    default: return Input{End{}};
  }
}

// Uses the same ids and record encodings as Msg::write for the three alternatives they share, and
// adds the empty end frame.
sys::IoResult<void> Input::write(sys::ByteWriter& out) const {
  struct Writer {
    sys::ByteWriter& out;
    sys::IoResult<void> operator()(const EntryHeader& entry) const { return write_record(out, frame::kEntry, entry); }
    sys::IoResult<void> operator()(const Data& data) const { return write_frame(out, frame::kData, data.bytes.bytes()); }
    sys::IoResult<void> operator()(const EntryEnd& end) const { return write_record(out, frame::kEntryEnd, end); }
    sys::IoResult<void> operator()(const End&) const { return write_frame(out, frame::kEnd, kEmpty); }
  };
  return std::visit(Writer{out}, value);
}

}  // namespace foreign::proto
