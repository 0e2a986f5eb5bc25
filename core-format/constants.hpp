#pragma once

// The container constants one operation works with: every format-table value the container
// code depends on, compared with this program's own constants before any archive byte is read
// or written, plus the reader limits and naming settings. Read-only once built.

#include <cstdint>
#include <string>
#include <vector>

#include "registry/defaults.hpp"
#include "registry/format/consts.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace core_format::spec {

template <class T>
struct Range {
  T min{};
  T max{};
  T write{};
  bool operator==(const Range&) const = default;
};

// The settings' [limits] values the container code consults.
struct Limits {
  std::uint64_t header_max = 0;
  std::uint64_t index_plain_max = 0;
  std::uint64_t entries_max = 0;
  std::uint32_t name_max_bytes = 0;
  std::uint32_t depth_max = 0;
  std::uint64_t xattr_max = 0;
  std::uint32_t slots_max = 0;
  std::uint32_t kdf_mem_max_kib = 0;
  std::uint32_t kdf_t_max = 0;
  std::uint32_t volumes_max = 0;
  Range<std::uint64_t> rec_block_size;
  std::uint64_t extract_ratio_warn = 0;
  Range<std::uint8_t> chunk_size_log2;
  bool operator==(const Limits&) const = default;
};

// What Spec takes from the settings: filled by the operation from the loaded settings record.
struct SpecSettings {
  std::vector<std::uint64_t> padding_buckets;  // [padding].buckets, in settings order
  Limits limits;
  std::uint8_t name_width = 0;                 // [volumes].name_width

  static SpecSettings from_defaults(const registry::defaults::Defaults& defaults);
};

class SpecError {
 public:
  explicit SpecError(std::vector<std::string> messages) : messages_(std::move(messages)) {}
  [[nodiscard]] const std::vector<std::string>& messages() const { return messages_; }
  // The mismatches joined with "; ".
  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string display() const;

 private:
  std::vector<std::string> messages_;
};

struct Spec {
  std::vector<std::uint64_t> padding_buckets;
  std::string parity_extension;
  std::string extension;
  std::string creator;  // product name, a space, the program version
  Limits limits;
  std::uint64_t required_supported = 0;
  std::uint64_t optional_supported = 0;
  std::uint64_t header_check_len = 0;
  std::uint64_t trailer_check_len = 0;
  std::uint64_t rec_check_len = 0;
  std::uint64_t par_check_len = 0;
  std::uint64_t parity_volume_len = 0;
  std::uint64_t parity_hash_len = 0;
  std::uint64_t block_hash_len = 0;
  std::uint64_t key_commit_len = 0;
  std::uint64_t wrap_nonce_len = 0;
  std::uint64_t wrapped_fmk_len = 0;
  std::uint8_t name_width = 0;
  std::uint16_t unknown_slot_type = 0;

  // Compares the format table with this program's constants; every disagreement is one message
  // of the error, none is left out.
  static sys::Result<Spec, SpecError> create(const registry::format::FormatConsts& consts,
                                             const SpecSettings& settings);
  // The format table and settings of a loaded registry.
  static sys::Result<Spec, SpecError> create(const registry::Registry& registry);
};

// The program version the creator text names.
[[nodiscard]] std::string_view program_version();

}  // namespace core_format::spec

namespace core_format {
using spec::Spec;
using spec::SpecError;
}
