// record-demo: reads one TOML file into a typed record with the record engine and prints the
// record, or the error exactly as users would see it.
//
//   record-demo FILE              format-table rules: errors show line, column and carets
//   record-demo --settings FILE   settings rules: errors show the message and the key path
//
// It speaks the interface language kestrix would speak in the same environment: a settings
// error is headed as kestrix heads one.

#include "registry/format/records.hpp"
#include "registry/record.hpp"
#include "registry/registry.hpp"
#include "registry/units.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

namespace record = registry::record;
namespace format = registry::format;
namespace units = registry::units;

enum class Collision { ask, skip, rename, newer };
auto record_variants(record::Of<Collision>) {
  return record::variants<Collision>("Collision", {{"ask", Collision::ask},
                                                   {"skip", Collision::skip},
                                                   {"rename", Collision::rename},
                                                   {"newer", Collision::newer}});
}

// A few sections shaped like the real tables: a fixed layout and a tag list as the format
// table writes them, and limits, names and signatures as the settings write them.
struct Example {
  format::RawLayout prologue;
  format::RawTags header;
  std::vector<format::IdStatus> slot_types;
  units::WriteRange<std::uint8_t> chunk_size_log2;
  units::WriteRange<units::ByteSize> rec_block_size;
  std::vector<units::CharRange> hidden_chars;
  std::vector<units::Magic> magic;
  Collision on_collision = Collision::ask;
  std::map<std::string, units::ByteSize> presets;
};
auto record_fields(record::Of<Example>) {
  using record::field;
  return record::fields<Example>(
      "Example", field("prologue", &Example::prologue), field("header", &Example::header),
      field("slot_types", &Example::slot_types), field("chunk_size_log2", &Example::chunk_size_log2),
      field("rec_block_size", &Example::rec_block_size), field("hidden_chars", &Example::hidden_chars),
      field("magic", &Example::magic).defaults_to({}),
      field("on_collision", &Example::on_collision).defaults_to(Collision::ask),
      field("presets", &Example::presets));
}

// Shows a value in TOML-like text by walking the same field tables the reader used.
template <class T>
std::string show(const T& value);

template <class T>
std::string show_record(const T& value) {
  std::string out = "{ ";
  bool first = true;
  record::apply(
      [&](const auto&... f) {
        ((out += std::string(first ? "" : ", ") + std::string(f.key) + " = " + show(value.*(f.member)), first = false), ...);
      },
      record::table_of<T>().list);
  return out + " }";
}

template <class T>
std::string show(const T& value) {
  if constexpr (record::Record<T>) {
    return show_record(value);
  } else if constexpr (record::Enumeration<T>) {
    for (const auto& [name, variant] : record::variants_of<T>().list)
      if (variant == value) return record::quoted(name);
    return "?";
  } else if constexpr (std::is_same_v<T, units::ByteSize>) {
    return std::to_string(value.bytes);
  } else if constexpr (std::is_same_v<T, units::CharRange>) {
    return fmt::format("\"{:04X}-{:04X}\"", value.first, value.last);
  } else if constexpr (std::is_same_v<T, format::TagType>) {
    return record::quoted(value.text());
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    std::string out;
    for (const auto byte : value) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", byte);
    return "\"" + out + "\"";
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return record::quoted(value);
  } else if constexpr (requires { value.has_value(); }) {
    return value ? show(*value) : "(none)";
  } else if constexpr (requires { typename T::mapped_type; }) {
    std::string out = "{ ";
    for (const auto& [key, item] : value) out += std::string(out.size() > 2 ? ", " : "") + key + " = " + show(item);
    return out + " }";
  } else {
    std::string out = "[";
    for (const auto& item : value) out += std::string(out.size() > 1 ? ", " : "") + show(item);
    return out + "]";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view usage = "usage: record-demo [--settings] FILE\n";
  bool settings = false;
  int file_arg = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--settings") {
    settings = true;
    file_arg = 2;
  }
  if (argc != file_arg + 1) {
    std::cerr << usage;
    return 2;
  }
  std::ifstream file(argv[file_arg], std::ios::binary);
  if (!file) {
    std::cerr << "record-demo: cannot open " << argv[file_arg] << "\n";
    return 2;
  }
  std::ostringstream text;
  text << file.rdbuf();

  record::Result<Example> example = [&]() -> record::Result<Example> {
    if (!settings) return record::read_document<Example>(text.str());
    auto tree = record::parse_document(text.str());
    if (!tree) return sys::fail(std::move(tree).error());
    return record::read<Example>(*tree, record::Dialect::settings);
  }();
  if (!example) {
    if (settings) {
      // The language as kestrix takes it: the user's preferred languages, else the first offered.
      auto registry = registry::Registry::load(std::nullopt);
      if (!registry) {
        std::cerr << registry.error().display() << "\n";
        return 1;
      }
      registry->localize(registry->system_language(registry::process_env()));
      std::cerr << registry->messages().text("error.settings_invalid") << "\n";
    }
    std::cerr << example.error().display();
    return 1;
  }
  record::apply(
      [&](const auto&... f) { ((std::cout << f.key << " = " << show((*example).*(f.member)) << "\n"), ...); },
      record::table_of<Example>().list);
  return 0;
}
