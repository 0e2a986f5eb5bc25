#pragma once

// The compiled-in catalogues as flat tables, written at build time from their TOML: a start
// copies a catalogue's texts from here instead of parsing it. They are texts only; the program
// checks them as it checks a parsed catalogue.

#include <optional>
#include <span>
#include <string_view>

namespace registry::embedded {

struct CatalogueEntry {
  std::string_view key;
  std::string_view text;
};

// The texts of the catalogue of `code`, sorted by key (byte order); none when the build could
// not flatten it (it does not parse, or holds values other than strings), and then the catalogue
// is read from its TOML with the errors that reading reports.
std::optional<std::span<const CatalogueEntry>> catalogue_entries(std::string_view code);

}  // namespace registry::embedded
