#include "core-ops/mask.hpp"

#include "core-fs/unicode.hpp"

#include <algorithm>

namespace core_ops {
namespace {

std::u32string lowered_code_points(std::string_view text) {
  // Most names are ASCII, whose full lower-case mapping is the ASCII one: no detour through
  // the Unicode library, which a scan of many files pays per name.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::u32string out(text.size(), U'\0');
    std::transform(text.begin(), text.end(), out.begin(), [](char c) {
      return static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
  }
  const std::string lower = core_fs::unicode::to_lower(text);
  std::u32string out;
  out.reserve(lower.size());
  std::size_t pos = 0;
  while (pos < lower.size()) out.push_back(core_fs::unicode::next_code_point(lower, pos));
  return out;
}

// The classic single-backtrack wildcard walk: on a mismatch the last star takes one more
// character of the text, so the time stays linear times the number of stars.
bool match_lowered(std::u32string_view pattern, std::u32string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::u32string_view::npos;
  std::size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::u32string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool mask::glob_match(std::string_view pattern, std::string_view text) {
  return match_lowered(lowered_code_points(pattern), lowered_code_points(text));
}

Masks::Masks(const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    if (pattern.empty()) continue;
    const bool against_name = pattern.find('/') != std::string::npos;
    std::string_view rest = pattern;
    if (against_name) rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    patterns_.push_back(Pattern{lowered_code_points(rest), against_name});
  }
}

bool Masks::matches(std::string_view fname, std::string_view name) const {
  if (patterns_.empty()) return false;
  const std::u32string lowered_fname = lowered_code_points(fname);
  std::u32string lowered_name;
  bool name_ready = false;
  for (const auto& pattern : patterns_) {
    if (pattern.against_name && !name_ready) {
      lowered_name = lowered_code_points(name);
      name_ready = true;
    }
    if (match_lowered(pattern.lowered, pattern.against_name ? lowered_name : lowered_fname))
      return true;
  }
  return false;
}

}  // namespace core_ops
