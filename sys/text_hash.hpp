#pragma once

// A hash for maps keyed by text that are looked up by a part of a longer text (a folder of a
// path, say) without copying that part into a string of its own. Use with std::equal_to<>.

#include <cstddef>
#include <functional>
#include <string_view>

namespace sys {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace sys
