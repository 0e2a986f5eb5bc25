#include "registry/defaults/journals.hpp"

namespace registry::defaults {
namespace {

std::string replace_all(std::string text, std::string_view word, std::string_view by) {
  std::size_t from = 0;
  while ((from = text.find(word, from)) != std::string::npos) {
    text.replace(from, word.size(), by);
    from += by.size();
  }
  return text;
}

}  // namespace

std::string KeysDefaults::fill(std::string_view text, std::string_view name, std::string_view id) const {
  std::string out = replace_all(std::string(text), "{name}", name);
  out = replace_all(std::move(out), "{id}", id);
  return replace_all(std::move(out), "{version}", std::to_string(version));
}

}  // namespace registry::defaults
