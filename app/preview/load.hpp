#pragma once
// Turns a file the backend has extracted into what the archive panel shows: the bytes of an
// image (undecoded), the start of a text, or why there is none. Never more than
// [app].preview_max bytes are read, and a text keeps its first [app].preview_text_chars
// characters.

#include "app/preview/preview.hpp"
#include "registry/registry.hpp"

#include <filesystem>
#include <string_view>

namespace app::preview {

// The kind comes from the entry's name (`kind_of`); a name without one is Unsupported and the
// file is not touched. A file larger than the limit is TooBig; one that grows while it is read
// is cut at the limit. Invalid UTF-8 in a text becomes U+FFFD. Every failure to open or read is
// Failed with the system's text.
[[nodiscard]] Preview load(const std::filesystem::path& file, std::string_view entry,
                           const registry::Registry& registry);

}  // namespace app::preview
