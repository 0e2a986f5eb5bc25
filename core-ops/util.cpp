#include "core-ops/util.hpp"

#include "registry/registry.hpp"

#include <array>
#include <string_view>

namespace core_ops::util {

namespace {

__extension__ using Wide = unsigned __int128;

struct Unit {
  unsigned shift;
  std::string_view key;
};

// By the exact size, so a size just below a unit stays in the smaller one even when it
// rounds up to 1024 of it.
Unit unit_of(std::uint64_t bytes) {
  static constexpr std::array<Unit, 3> kBelow = {
      Unit{10, "unit.kib"}, Unit{20, "unit.mib"}, Unit{30, "unit.gib"}};
  for (const Unit& unit : kBelow) {
    if (bytes < (std::uint64_t{1} << (unit.shift + 10))) return unit;
  }
  return Unit{40, "unit.tib"};
}

}  // namespace

std::string file_names(std::span<const std::filesystem::path> paths, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += ", ";
    if (i == shown) {
      text += "…";
      break;
    }
    text += registry::display_path(paths[i].filename());
  }
  return text;
}

std::string human(std::uint64_t bytes, const core_log::Catalog& catalog) {
  if (bytes < 1024) return std::to_string(bytes) + " " + catalog.text("unit.b");
  const Unit unit = unit_of(bytes);
  const Wide divisor = Wide{1} << unit.shift;
  // Halves go up; the product needs more than 64 bits near the top of the range.
  const Wide tenths = (Wide{bytes} * 10 + divisor / 2) / divisor;
  const auto whole = static_cast<std::uint64_t>(tenths / 10);
  const auto digit = static_cast<unsigned>(tenths % 10);
  return std::to_string(whole) + catalog.text("unit.decimal") + std::to_string(digit) + " " +
         catalog.text(unit.key);
}

}  // namespace core_ops::util
