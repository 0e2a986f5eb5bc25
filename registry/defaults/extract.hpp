#pragma once

// Extraction defaults and the file-type lists: extensions and content signatures of data that
// is already compressed, extensions of risky files, and the decoy extensions that make a
// misleading double extension in front of a risky one.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace registry::defaults {

// What an extraction does when a file it would write already exists.
enum class CollisionPolicy : std::uint8_t { ask, skip, rename, newer };
inline auto record_variants(record::Of<CollisionPolicy>) {
  using P = CollisionPolicy;
  return record::variants<P>("CollisionPolicy", {{"ask", P::ask},
                                                 {"skip", P::skip},
                                                 {"rename", P::rename},
                                                 {"newer", P::newer}});
}

// [extract]
struct Extract {
  units::ByteSize reserve;  // always left free on the target volume
  CollisionPolicy on_collision = CollisionPolicy::ask;
  bool smart = false;       // choose the target folder from the archive's shape
  std::uint32_t dir_rename_from = 0;  // first number tried for a taken folder name
  bool open_folder = false;
  bool trash_archive = false;

  friend bool operator==(const Extract&, const Extract&) = default;
};
inline auto record_fields(record::Of<Extract>) {
  using record::field;
  using E = Extract;
  return record::fields<E>("Extract", field("reserve", &E::reserve),
                           field("on_collision", &E::on_collision), field("smart", &E::smart),
                           field("dir_rename_from", &E::dir_rename_from),
                           field("open_folder", &E::open_folder),
                           field("trash_archive", &E::trash_archive));
}

// Head bytes needed to test every signature of a list: the largest offset plus length, 0 for
// none. Saturates rather than wrapping on absurd offsets.
[[nodiscard]] std::uint64_t sniff_len_of(const std::vector<units::Magic>& signatures);

// [types.precompressed]: stored without compression.
struct Precompressed {
  std::vector<std::string> extensions;  // lower case, without the dot
  std::vector<units::Magic> magic;      // tried in order; the first match wins

  [[nodiscard]] std::uint64_t sniff_len() const { return sniff_len_of(magic); }

  friend bool operator==(const Precompressed&, const Precompressed&) = default;
};
inline auto record_fields(record::Of<Precompressed>) {
  using record::field;
  return record::fields<Precompressed>("Precompressed",
                                       field("extensions", &Precompressed::extensions),
                                       field("magic", &Precompressed::magic));
}

// [types.risky]: executables, shortcuts and containers that escape origin marks.
struct Risky {
  std::vector<std::string> extensions;

  friend bool operator==(const Risky&, const Risky&) = default;
};
inline auto record_fields(record::Of<Risky>) {
  return record::fields<Risky>("Risky", record::field("extensions", &Risky::extensions));
}

// [types.decoy]: harmless-looking extensions placed before a risky one ("x.pdf.exe").
struct Decoy {
  std::vector<std::string> extensions;

  friend bool operator==(const Decoy&, const Decoy&) = default;
};
inline auto record_fields(record::Of<Decoy>) {
  return record::fields<Decoy>("Decoy", record::field("extensions", &Decoy::extensions));
}

// [types]
struct Types {
  Precompressed precompressed;
  Risky risky;
  Decoy decoy;

  friend bool operator==(const Types&, const Types&) = default;
};
inline auto record_fields(record::Of<Types>) {
  using record::field;
  return record::fields<Types>("Types", field("precompressed", &Types::precompressed),
                               field("risky", &Types::risky), field("decoy", &Types::decoy));
}

}  // namespace registry::defaults
