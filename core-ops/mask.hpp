#pragma once

// File masks: a tiny pattern language with "*" and "?", compared without regard to case with
// an item's file name or, for patterns holding "/", with its path inside the archive.

#include <string>
#include <string_view>
#include <vector>

namespace core_ops::mask {

// True when `pattern` matches the whole of `text`. Both are lower-cased with the full mapping
// (one character may become several) and compared by code point; "*" matches any run of
// characters, "/" included, and "?" exactly one. There is no escape.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace core_ops::mask

namespace core_ops {

class Masks {
 public:
  Masks() = default;
  // Empty patterns are dropped; the rest keep their order.
  explicit Masks(const std::vector<std::string>& patterns);

  // True when any pattern matches: one with "/" (leading ones removed) against `name`, the
  // path inside the archive; any other against `fname`, the final component.
  [[nodiscard]] bool matches(std::string_view fname, std::string_view name) const;

  [[nodiscard]] bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::u32string lowered;  // code points of the lower-cased pattern
    bool against_name = false;
  };
  std::vector<Pattern> patterns_;
};

}  // namespace core_ops
