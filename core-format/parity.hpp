#pragma once

// The head of a parity-volume file: a 16-byte fixed head, then the ParHeader group that ties
// the file to its archive and set and describes every data volume it covers; the parity shard
// follows. Also the names of parity files and their recognition.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core-format/error.hpp"
#include "core-format/constants.hpp"
#include "sys/result.hpp"

namespace core_format::parity {

using Hash = std::array<std::uint8_t, 32>;

struct ParVolume {
  Hash hash{};
  std::uint64_t len = 0;
  bool operator==(const ParVolume&) const = default;
};

// The bytes of a parity file, read by position.
class ParSource {
 public:
  virtual ~ParSource() = default;
  // Fills `out` from `offset`; a short file is an error too.
  virtual sys::Result<void, std::error_code> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  virtual sys::Result<std::uint64_t, std::error_code> length() const = 0;
};

struct ParHeader {
  std::vector<ParVolume> volumes;
  std::array<std::uint8_t, 16> archive_id{};
  std::uint64_t shard_len = 0;
  Hash parity_hash{};
  std::uint32_t parity_index = 0;
  std::uint32_t data_volumes = 0;
  std::uint32_t parity_volumes = 0;
  std::uint16_t rs_variant = 0;

  // The Reed–Solomon variant new headers carry (Leopard over GF(2^16)).
  static std::uint16_t write_variant() { return 1; }

  // The fields against each other: counts, index, variant, shard length.
  [[nodiscard]] sys::Result<void, FormatError> validate() const;
  [[nodiscard]] sys::Result<std::vector<std::uint8_t>, FormatError> encode(const Spec& spec) const;
  static sys::Result<ParHeader, FormatError> decode(std::span<const std::uint8_t> bytes, const Spec& spec);
  // Everything that precedes the shard in a parity file: the fixed head and the group.
  [[nodiscard]] sys::Result<std::vector<std::uint8_t>, FormatError> file_head(const Spec& spec) const;

  struct Read;
  // Reads and checks the head and group of a parity file, and that the file is exactly as long
  // as they say.
  static sys::Result<Read, FormatError> read(const ParSource& source, const Spec& spec);

  // Both describe the same parity set (parity_index and parity_hash aside).
  [[nodiscard]] bool same_set(const ParHeader& other) const;

  bool operator==(const ParHeader&) const = default;
};

struct ParHeader::Read {
  ParHeader header;
  std::uint64_t shard_offset = 0;
};

// "<base>.<number>.<ext>": the number is parity_index + 1, zero-padded to spec.name_width
// digits and written in full when longer.
[[nodiscard]] std::string parity_file_name(std::string_view base, std::uint32_t parity_index, const Spec& spec);
// The parity index a file name of that form encodes: exactly what parity_file_name writes
// (at least name_width digits, no leading zero beyond the padding), or none.
[[nodiscard]] std::optional<std::uint32_t> parity_index_of(std::string_view name, std::string_view base,
                                                           const Spec& spec);

}  // namespace core_format::parity

namespace core_format {
using parity::ParHeader;
using parity::ParVolume;
}
