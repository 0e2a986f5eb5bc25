/*
 * Splits paths into parts and answers questions about them by comparing those parts instead of the
 * raw text. Splitting drops empty parts, a second pass adds the root and drops ".", and
 * comparison, search, ordering and parent all build on that list. The parts are views into the
 * caller's text, so that text must outlive them.
 */
#include "app/paths/paths.hpp"

#include <algorithm>

namespace app::paths {

std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // start may equal size(): an empty path or a trailing "/" gives one last empty piece, which is
  // skipped, and start then passes the end.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (end > start) {
      parts.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return parts;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) {
    parts.push_back(path.substr(0, 1));
  }
  for (const std::string_view part : pieces(path)) {
    if (part != ".") {
      parts.push_back(part);
    }
  }
  return parts;
}

bool same_path(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

bool contains_path(const std::vector<std::string>& paths, std::string_view path) {
  const auto wanted = components(path);
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return components(p) == wanted; });
}

bool less_path(std::string_view a, std::string_view b) {
  const auto left = components(a);
  const auto right = components(b);
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

std::optional<std::string> parent(std::string_view path) {
  auto parts = components(path);
  if (parts.size() <= 1) return std::nullopt;  // the root alone, or one relative name
  parts.pop_back();
  std::string out;
  for (const std::string_view part : parts) {
    // The root part already ends in "/", so "/x/a" gives "/x" and not "//x".
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

}  // namespace app::paths
