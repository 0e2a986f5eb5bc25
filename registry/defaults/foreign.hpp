#pragma once

// Foreign archive formats: the signatures that mark a file as one, and the limits under which
// the helper process reads and writes them.

#include "registry/defaults/extract.hpp"
#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace registry::defaults {

// [foreign]
struct Foreign {
  std::vector<std::string> formats;  // signature names that mark a foreign archive
  std::vector<units::Magic> magic;   // signatures of formats that are not compressed data
  units::ByteSize mem_max;           // the helper's address space
  std::uint8_t codec_mem_percent = 0;  // of mem_max, for one codec model
  std::uint64_t time_max_secs = 0;     // processor time, and idle time before the kill
  units::ByteSize frame_max;
  units::ByteSize chunk;       // data carried by one data frame
  units::ByteSize stderr_max;  // diagnostics kept for the log
  units::ByteSize write_rate;  // creating: one more second of processor time per this much
  std::uint32_t file_mode = 0;  // for entries whose source carries no permissions
  std::uint32_t dir_mode = 0;
  std::vector<std::string> locales;  // the first one the system accepts is set

  [[nodiscard]] std::uint64_t sniff_len() const { return sniff_len_of(magic); }

  friend bool operator==(const Foreign&, const Foreign&) = default;
};
inline auto record_fields(record::Of<Foreign>) {
  using record::field;
  using F = Foreign;
  return record::fields<F>(
      "Foreign", field("formats", &F::formats), field("magic", &F::magic).defaults_to({}),
      field("mem_max", &F::mem_max), field("codec_mem_percent", &F::codec_mem_percent),
      field("time_max_secs", &F::time_max_secs), field("frame_max", &F::frame_max),
      field("chunk", &F::chunk), field("stderr_max", &F::stderr_max),
      field("write_rate", &F::write_rate), field("file_mode", &F::file_mode),
      field("dir_mode", &F::dir_mode), field("locales", &F::locales));
}

}  // namespace registry::defaults
