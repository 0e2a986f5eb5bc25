// Feeds arbitrary text to the TOML reader and the record engine. The engine must answer every
// input with a record or an error whose rendering stays inside the document; it must never
// crash, read out of bounds or hit undefined behaviour.

#include "registry/format/records.hpp"
#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

namespace record = registry::record;
namespace format = registry::format;
namespace units = registry::units;

enum class Policy { ask, skip, rename };
auto record_variants(record::Of<Policy>) {
  return record::variants<Policy>("Policy",
                                   {{"ask", Policy::ask}, {"skip", Policy::skip}, {"rename", Policy::rename}});
}

struct Settings {
  std::optional<units::ByteSize> size;
  std::vector<units::CharRange> hidden_chars;
  std::vector<units::Magic> magic;
  units::WriteRange<std::uint8_t> chunk;
  std::map<std::string, Policy> policies;
  std::array<float, 3> shares{};
  double ratio = 0;
  std::int32_t level = 0;
};
auto record_fields(record::Of<Settings>) {
  using record::field;
  return record::fields<Settings>("Settings", field("size", &Settings::size), field("hidden_chars", &Settings::hidden_chars),
                                  field("magic", &Settings::magic).defaults_to({}), field("chunk", &Settings::chunk),
                                  field("policies", &Settings::policies), field("shares", &Settings::shares),
                                  field("ratio", &Settings::ratio), field("level", &Settings::level).defaults_to(0));
}

struct Document {
  format::RawTags header;
  format::RawLayout prologue;
  std::vector<format::IdStatus> types;
  std::vector<format::Flag> flags;
  std::map<std::string, std::string> ad;
  Settings settings;
};
auto record_fields(record::Of<Document>) {
  using record::field;
  return record::fields<Document>("Document", field("header", &Document::header), field("prologue", &Document::prologue),
                                  field("types", &Document::types), field("flags", &Document::flags),
                                  field("ad", &Document::ad), field("settings", &Document::settings));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = record::read_document<Document>(text);
  if (!document) {
    const std::string shown = document.error().display();
    if (shown.empty()) __builtin_trap();
    return 0;
  }
  // The same tree read the way the settings are read: no positions, a key path only.
  const auto tree = record::parse_document(text);
  if (!tree) __builtin_trap();
  const auto settings = record::read<Settings>(*tree, record::Dialect::settings);
  if (!settings && settings.error().position) __builtin_trap();
  return 0;
}
