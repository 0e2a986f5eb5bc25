// Reads arbitrary bytes as every record of the container: the prologue, end record and volume
// tail, the header in both modes, a key slot, the trailer in both forms and the parity-volume
// header. Whatever decodes must encode and decode back to the same fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "core-format/fixed.hpp"
#include "core-format/header.hpp"
#include "core-format/parity.hpp"
#include "core-format/constants.hpp"
#include "core-format/trailer.hpp"
#include "embedded/format.hpp"

namespace {

using namespace core_format;

void require(bool condition) {
  if (!condition) std::abort();
}

const Spec& fuzz_spec() {
  static const Spec spec = [] {
    auto consts = registry::format::FormatConsts::parse(registry::embedded::format());
    require(static_cast<bool>(consts));
    spec::SpecSettings settings;
    settings.limits.header_max = 1 << 20;
    settings.limits.slots_max = 64;
    settings.limits.chunk_size_log2 = {16, 26, 20};
    settings.name_width = 3;
    auto built = Spec::create(**consts, settings);
    require(static_cast<bool>(built));
    return *built;
  }();
  return spec;
}

template <class Record>
void fixed_round_trip(std::span<const std::uint8_t> input) {
  auto decoded = Record::decode(input);
  if (!decoded) return;
  const auto encoded = decoded->encode();
  auto again = Record::decode(encoded);
  require(again && *again == *decoded);
}

void header_round_trip(std::span<const std::uint8_t> input, header::Mode mode) {
  auto decoded = Header::decode(input, mode, fuzz_spec());
  if (!decoded) return;
  auto encoded = decoded->encode(mode, fuzz_spec());
  require(static_cast<bool>(encoded));
  auto again = Header::decode(*encoded, mode, fuzz_spec());
  require(static_cast<bool>(again));
  // A placeholder slot of unknown type re-encodes as a slot that cannot be opened: compare the
  // slots by count only.
  require(again->key_slots.size() == decoded->key_slots.size());
  again->key_slots = decoded->key_slots;
  require(*again == *decoded);
}

void trailer_round_trip(std::span<const std::uint8_t> input, trailer::Form form) {
  auto decoded = Trailer::decode(input, form, fuzz_spec());
  if (!decoded) return;
  auto encoded = decoded->encode(form, fuzz_spec());
  require(static_cast<bool>(encoded));
  auto again = Trailer::decode(*encoded, form, fuzz_spec());
  require(again && *again == *decoded);
}

void parity_round_trip(std::span<const std::uint8_t> input) {
  auto decoded = ParHeader::decode(input, fuzz_spec());
  if (!decoded) return;
  auto encoded = decoded->encode(fuzz_spec());
  require(static_cast<bool>(encoded));
  auto again = ParHeader::decode(*encoded, fuzz_spec());
  require(again && *again == *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  fixed_round_trip<fixed::Prologue>(input);
  fixed_round_trip<fixed::End>(input);
  fixed_round_trip<fixed::VolTail>(input);
  header_round_trip(input, header::Mode::Normal);
  header_round_trip(input, header::Mode::Hidden);
  (void)header::decode_slot(input, fuzz_spec());
  trailer_round_trip(input, trailer::Form::Plain);
  trailer_round_trip(input, trailer::Form::Sealed);
  parity_round_trip(input);
  return 0;
}
