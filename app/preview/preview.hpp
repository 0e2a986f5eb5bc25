#pragma once
// What the archive panel shows for the selected entry: nothing, a preview on its way, an image,
// the start of a text, or a notice why there is none. Every value but None names the entry it
// is about (its full path in the archive), so a late answer for another entry can be told apart.
// Whether an entry can be previewed at all is decided from its name alone.

#include "registry/registry.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::preview {

// No entry is selected.
struct None {
  friend bool operator==(const None&, const None&) = default;
};
// Asked for and not arrived yet.
struct Loading {
  std::string entry;
  friend bool operator==(const Loading&, const Loading&) = default;
};
// The file's bytes as read, undecoded: the window's image decoder reads them.
struct Image {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::string entry;
  friend bool operator==(const Image&, const Image&) = default;
};
struct Text {
  std::string entry;
  std::string text;  // the first characters only
  friend bool operator==(const Text&, const Text&) = default;
};
// Larger than [app].preview_max.
struct TooBig {
  std::string entry;
  friend bool operator==(const TooBig&, const TooBig&) = default;
};
// A name without a preview kind.
struct Unsupported {
  std::string entry;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
// The entry could not be extracted or read; the error is the system's text.
struct Failed {
  std::string entry;
  std::string error;
  friend bool operator==(const Failed&, const Failed&) = default;
};

// The value is the declaration order.
using Preview = std::variant<None, Loading, Image, Text, TooBig, Unsupported, Failed>;

// The entry a preview names; none for None.
[[nodiscard]] const std::string* entry_of(const Preview& preview);

enum class Kind : std::uint8_t { Image, Text };

// From the text after the last "." of the whole name (so "dir.old/readme" has the extension
// "old/readme"), fully lower-cased, looked up in [app.preview].image, then [app.preview].text;
// none without a dot or for an extension neither lists.
[[nodiscard]] std::optional<Kind> kind_of(std::string_view name, const registry::Registry& registry);

}  // namespace app::preview
