#pragma once

// Registries and small fixtures shared by the core-ops tests.

#include "registry/registry.hpp"
#include "sys/test_support.hpp"

#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core_ops::testing {

using sys::testing::TempDir;

// The embedded tables with the interface language `code`.
inline registry::Registry registry_in(std::string_view code = "uk") {
  auto registry = registry::Registry::fixed();
  registry.localize(code);
  return registry;
}

// A text with its first `from` replaced by `to`.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in the text: " + std::string(from));
  return text.replace(at, from.size(), to);
}

// The embedded tables with edited defaults and base catalogue.
inline registry::Registry registry_with(const std::string& defaults, const std::string& messages) {
  auto loaded = registry::Registry::load_texts(registry::LoadInput{
      registry::embedded::format(), defaults, messages, std::nullopt, true, nullptr});
  if (!loaded) throw std::runtime_error(loaded.error().display());
  return std::move(*loaded);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace core_ops::testing
