#pragma once

// What every decoder of this component answers for one step: how much input it consumed, how
// much output it produced and whether the stream is complete, or why it cannot go on. Decoders
// resume where they stopped, so a caller may hand them input and output space in any pieces.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sys/result.hpp"

namespace clean_codecs {

using InBytes = std::span<const std::uint8_t>;
using OutBytes = std::span<std::uint8_t>;

class CodecFailure {
 public:
  enum class Kind : std::uint8_t {
    Data,      // corrupt compressed data or header
    Buf,       // no progress is possible and the caller said the input is complete
    Format,    // not a stream of the expected format
    Options,   // unsupported or invalid filter, flags or properties
    Check,     // an integrity check does not match
    MemLimit,  // the decoder would need more memory than its limit; carries the estimate
    Alloc,     // a dictionary, probability table or buffer could not be allocated
  };

  static CodecFailure data() { return CodecFailure(Kind::Data); }
  static CodecFailure buf() { return CodecFailure(Kind::Buf); }
  static CodecFailure format() { return CodecFailure(Kind::Format); }
  static CodecFailure options() { return CodecFailure(Kind::Options); }
  static CodecFailure check() { return CodecFailure(Kind::Check); }
  static CodecFailure mem_limit(std::uint64_t estimate) { return CodecFailure(Kind::MemLimit, estimate); }
  static CodecFailure alloc() { return CodecFailure(Kind::Alloc); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The memory a MemLimit failure asked for, in bytes; 0 for the other kinds.
  [[nodiscard]] std::uint64_t estimate() const { return estimate_; }
  [[nodiscard]] std::string display() const;

  bool operator==(const CodecFailure&) const = default;

 private:
  explicit CodecFailure(Kind kind, std::uint64_t estimate = 0) : kind_(kind), estimate_(estimate) {}
  Kind kind_;
  std::uint64_t estimate_;
};

// One decoder step that did not fail.
struct Step {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool ended = false;
  bool operator==(const Step&) const = default;
};

template <class T>
using Result = sys::Result<T, CodecFailure>;
using StepResult = Result<Step>;

}  // namespace clean_codecs
