#pragma once

// The three frame sets: what the helper sends (Msg), the control conversation the client sends
// (Control) and the client's input when creating an archive (Input). Each decoder accepts its
// own ids, refuses the protocol's other ids as Unexpected and any other id as UnknownFrame.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core-crypto/secret.hpp"
#include "foreign/proto/frame.hpp"
#include "foreign/proto/records.hpp"

namespace foreign::proto {

// Raw bytes that either came with a decoded frame or are borrowed for writing one.
class Payload {
 public:
  Payload() = default;
  static Payload owned(std::vector<std::uint8_t> bytes) {
    Payload payload;
    payload.bytes_.emplace<std::vector<std::uint8_t>>(std::move(bytes));
    return payload;
  }
  // The caller keeps `bytes` alive while the payload is in use.
  static Payload borrowed(Bytes bytes) {
    Payload payload;
    payload.bytes_.emplace<Bytes>(bytes);
    return payload;
  }

  [[nodiscard]] Bytes bytes() const {
    if (const auto* own = std::get_if<std::vector<std::uint8_t>>(&bytes_)) return *own;
    return std::get<Bytes>(bytes_);
  }
  // The bytes as a vector of the caller's: an owned one is moved out, leaving this payload empty.
  [[nodiscard]] std::vector<std::uint8_t> take() {
    if (auto* own = std::get_if<std::vector<std::uint8_t>>(&bytes_)) return std::exchange(*own, {});
    const Bytes view = std::get<Bytes>(bytes_);
    return {view.begin(), view.end()};
  }

 private:
  std::variant<std::vector<std::uint8_t>, Bytes> bytes_;
};

// Frames the helper writes on its standard output.
struct Msg {
  struct Data {
    Payload bytes;
  };
  struct EntryError {
    ErrorFrame error;
  };
  struct Fatal {
    ErrorFrame error;
  };
  std::variant<Hello, EntryHeader, Data, EntryEnd, EntryError, Done, Fatal> value;

  static Result<Msg> decode(Frame frame);
  // Encodes the record (data as it is) and writes one frame, without flushing.
  [[nodiscard]] sys::IoResult<void> write(sys::ByteWriter& out) const;
};

// The control conversation: one request, a password when one is known, the end.
struct Control {
  // A decoded password is moved into guarded memory; one to be written is borrowed from it.
  class Password {
   public:
    static Password borrowed(Bytes bytes) { return Password(bytes); }
    explicit Password(core_crypto::secret::Guarded secret) : secret_(std::move(secret)) {}
    [[nodiscard]] Bytes bytes() const { return secret_ ? secret_->bytes() : view_; }

   private:
    explicit Password(Bytes bytes) : view_(bytes) {}
    std::optional<core_crypto::secret::Guarded> secret_;
    Bytes view_;
  };
  struct End {};
  std::variant<Request, Password, End> value;

  // The end frame ends the conversation whatever its value holds.
  static Result<Control> decode(Frame frame);
  [[nodiscard]] sys::IoResult<void> write(sys::ByteWriter& out) const;
};

// The client's input to a create operation: per item an entry, its data, its end; then the end.
struct Input {
  struct Data {
    Payload bytes;
  };
  struct End {};
  std::variant<EntryHeader, Data, EntryEnd, End> value;

  static Result<Input> decode(Frame frame);
  [[nodiscard]] sys::IoResult<void> write(sys::ByteWriter& out) const;
};

}  // namespace foreign::proto
