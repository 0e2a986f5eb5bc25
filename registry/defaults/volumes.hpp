#pragma once

// Volume presets and file naming, the limits the archive reader and writer hold to, and the
// worker-thread budget. The readers check kinds and widths; how the values relate to each
// other and to the format table is checked after the whole settings record is read.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace registry::defaults {

// [volumes]
struct Volumes {
  std::uint8_t name_width = 0;        // digits of the volume number in file names
  std::string default_preset;
  std::vector<std::string> order;     // the presets in the order they are offered
  std::map<std::string, units::ByteSize> presets;  // 0: not split
  std::uint32_t parity_default = 0;
  std::vector<std::uint32_t> parity_presets;

  friend bool operator==(const Volumes&, const Volumes&) = default;
};
inline auto record_fields(record::Of<Volumes>) {
  using record::field;
  using V = Volumes;
  return record::fields<V>("Volumes", field("name_width", &V::name_width),
                           field("default_preset", &V::default_preset), field("order", &V::order),
                           field("presets", &V::presets),
                           field("parity_default", &V::parity_default),
                           field("parity_presets", &V::parity_presets));
}

// [limits]
struct Limits {
  units::ByteSize header_max;
  units::WriteRange<std::uint8_t> chunk_size_log2;  // exponents of the chunk size
  units::ByteSize index_plain_max;
  std::uint64_t entries_max = 0;
  std::uint32_t name_max_bytes = 0;
  std::uint32_t depth_max = 0;
  units::ByteSize xattr_max;  // per entry, all attributes together
  std::uint32_t slots_max = 0;
  std::uint32_t kdf_mem_max_kib = 0;
  std::uint32_t kdf_t_max = 0;
  std::uint32_t volumes_max = 0;
  units::WriteRange<units::ByteSize> rec_block_size;
  std::uint64_t extract_ratio_warn = 0;  // unpacked / packed above this asks first

  friend bool operator==(const Limits&, const Limits&) = default;
};
inline auto record_fields(record::Of<Limits>) {
  using record::field;
  using L = Limits;
  return record::fields<L>(
      "Limits", field("header_max", &L::header_max), field("chunk_size_log2", &L::chunk_size_log2),
      field("index_plain_max", &L::index_plain_max), field("entries_max", &L::entries_max),
      field("name_max_bytes", &L::name_max_bytes), field("depth_max", &L::depth_max),
      field("xattr_max", &L::xattr_max), field("slots_max", &L::slots_max),
      field("kdf_mem_max_kib", &L::kdf_mem_max_kib), field("kdf_t_max", &L::kdf_t_max),
      field("volumes_max", &L::volumes_max), field("rec_block_size", &L::rec_block_size),
      field("extract_ratio_warn", &L::extract_ratio_warn));
}

// [threads]
struct Threads {
  std::uint64_t max = 0;              // 0: every available core
  std::uint8_t mem_budget_pct = 0;    // share of the free memory the workers may take

  friend bool operator==(const Threads&, const Threads&) = default;
};
inline auto record_fields(record::Of<Threads>) {
  using record::field;
  return record::fields<Threads>("Threads", field("max", &Threads::max).usize(),
                                 field("mem_budget_pct", &Threads::mem_budget_pct));
}

}  // namespace registry::defaults
