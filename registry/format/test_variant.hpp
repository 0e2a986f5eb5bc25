#pragma once

// Tests only: variants of the shipped format table, each a few precise edits of its text.

#include "embedded/format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace registry::format::testing_variant {

struct Edit {
  std::string from;
  std::string to;
};

// A variant of the shipped text: some sections cut out, root keys put in front (they must
// stand before the first table), then replacements that each match exactly once.
struct Variant {
  std::vector<std::string> cut = {};
  std::string prepend = {};
  std::vector<Edit> edits = {};
};

// Removes every table or array-of-tables block with this header line, up to the next header.
inline void cut_section(std::string& text, const std::string& header) {
  const std::string line = "\n" + header + "\n";
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line)) {
    auto end = text.find("\n[", at + line.size() - 1);
    text.erase(at + 1, end == std::string::npos ? std::string::npos : end - at);
  }
}

// A replacement that matched nowhere, or twice, fails the test: otherwise a row could silently
// stop testing anything once the shipped table is edited.
inline std::string make(const Variant& variant) {
  std::string text(embedded::format());
  for (const auto& header : variant.cut) {
    const auto before = text.size();
    cut_section(text, header);
    EXPECT_LT(text.size(), before) << "no section " << header;
  }
  text.insert(0, variant.prepend);
  for (const auto& edit : variant.edits) {
    const auto at = text.find(edit.from);
    EXPECT_NE(at, std::string::npos) << "not in the table: " << edit.from;
    EXPECT_EQ(text.find(edit.from, at + 1), std::string::npos) << "not unique: " << edit.from;
    if (at != std::string::npos) text.replace(at, edit.from.size(), edit.to);
  }
  return text;
}

}  // namespace registry::format::testing_variant
