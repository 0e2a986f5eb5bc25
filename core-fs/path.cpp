/*
 * Turns path text into a RelPath, or refuses it with a PathReject that says why. sanitize_path
 * looks at the whole text for emptiness, NUL and absolute prefixes, then splits it and passes each
 * piece to check_component; join puts its single component through the same check. A non-empty
 * RelPath therefore holds non-empty components with one "/" between neighbours and none at either
 * end. components(), depth() and name() rely on that and search for "/" without checking anything
 * again.
 */
#include "core-fs/path.hpp"

#include "core-fs/names.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace core_fs {
namespace {

// Backslash separates only in whole paths. check_component lets it through, so a component added
// by join may contain one.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool only_dots_and_spaces(std::string_view component) {
  // Also true for "" and "..", which is why check_component tests those first and gives them kinds
  // of their own.
  return component.find_first_not_of(". ") == std::string_view::npos;
}

// The refusal a path's first two characters earn on their own, if any.
std::optional<PathReject::Kind> prefix_refusal(std::string_view text) {
  // Needs a non-empty text, which sanitize_path has made sure of. Two leading separators of either
  // kind, as in "/\x", are a network prefix; a single one is an absolute path.
  if (is_separator(text[0])) {
    return text.size() >= 2 && is_separator(text[1]) ? PathReject::Kind::NetworkPrefix
                                                     : PathReject::Kind::Absolute;
  }
  if (path::starts_with_drive_letter(text)) {
    return PathReject::Kind::DriveLetter;
  }
  return std::nullopt;
}

}  // namespace

std::string PathReject::display() const {
  switch (kind) {
    case Kind::Empty: return "порожній шлях або компонент";
    case Kind::Absolute: return "абсолютний шлях";
    case Kind::DriveLetter: return "шлях з літерою диска";
    case Kind::NetworkPrefix: return "мережевий шлях (UNC) або префікс пристрою";
    case Kind::Escape: return "вихід за корінь («..»)";
    case Kind::DotsAndSpaces: return fmt::format("компонент з самих крапок і пробілів: «{}»", component);
    case Kind::Nul: return "символ NUL";
    case Kind::Separator: return fmt::format("роздільник у компоненті: «{}»", component);
    case Kind::TooLong: return fmt::format("компонент довший за {} Б", limit);
    case Kind::TooDeep: return fmt::format("глибина понад {}", limit);
    case Kind::WindowsName: return fmt::format("імʼя недопустиме на Windows: «{}»", component);
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "невідома причина";
}

std::vector<std::string> RelPath::components() const {
  std::vector<std::string> parts;
  // Without this the loop would report the empty path as one empty component.
  if (text_.empty()) return parts;
  parts.reserve(depth());
  std::size_t start = 0;
  // For "a/bc" the first round takes "a" and moves start to 2; the second finds no slash, takes
  // "bc" and returns.
  while (true) {
    const std::size_t slash = text_.find('/', start);
    parts.emplace_back(text_.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

std::size_t RelPath::depth() const {
  if (text_.empty()) return 0;
  return 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '/'));
}

// The view points into text_, so it must not outlive this path.
std::string_view RelPath::name() const {
  const std::size_t slash = text_.rfind('/');
  return slash == std::string::npos ? std::string_view(text_) : std::string_view(text_).substr(slash + 1);
}

sys::Result<RelPath, PathReject> RelPath::join(std::string_view component,
                                               const NameRules& rules) const {
  if (auto checked = path::check_component(component, rules); !checked) {
    return sys::fail(checked.error());
  }
  // Uses >= because one more component is about to be added: with a limit of 512, a path of 511
  // may grow and one of 512 may not.
  if (depth() >= rules.depth_max) {
    return sys::fail(PathReject::with_limit(PathReject::Kind::TooDeep, rules.depth_max));
  }
  std::string joined;
  joined.reserve(text_.size() + 1 + component.size());
  joined += text_;
  // Joining "top" to the empty path must give "top"; "/top" would be absolute.
  if (!joined.empty()) joined += '/';
  joined += component;
  return RelPath(std::move(joined));
}

std::filesystem::path RelPath::to_path() const { return text_; }

namespace path {

// The order of the checks decides which refusal is reported when several apply.
sys::Result<void, PathReject> check_component(std::string_view component, const NameRules& rules) {
  using Kind = PathReject::Kind;
  if (component.empty()) return sys::fail(PathReject::of(Kind::Empty));
  if (component.find('\0') != std::string_view::npos) return sys::fail(PathReject::of(Kind::Nul));
  if (component.find('/') != std::string_view::npos) {
    return sys::fail(PathReject::with_component(Kind::Separator, component));
  }
  if (component == "..") return sys::fail(PathReject::of(Kind::Escape));
  if (only_dots_and_spaces(component)) {
    return sys::fail(PathReject::with_component(Kind::DotsAndSpaces, component));
  }
  // size() counts bytes, so a name in a multi-byte script reaches the limit with fewer letters.
  if (component.size() > rules.name_max_bytes) {
    return sys::fail(PathReject::with_limit(Kind::TooLong, rules.name_max_bytes));
  }
  return {};
}

bool names_root(std::string_view text) {
  // A leading separator makes the text absolute; "" names nothing at all.
  if (text.empty() || is_separator(text.front())) return false;
  // With only dots and separators left, the absence of ".." means that no piece is longer than one
  // dot.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || is_separator(c); }) &&
         text.find("..") == std::string_view::npos;
}

sys::Result<RelPath, PathReject> sanitize_path(std::string_view text, const NameRules& rules) {
  using Kind = PathReject::Kind;
  if (text.empty()) return sys::fail(PathReject::of(Kind::Empty));
  if (text.find('\0') != std::string_view::npos) return sys::fail(PathReject::of(Kind::Nul));
  if (auto refusal = prefix_refusal(text)) return sys::fail(PathReject::of(*refusal));

  std::string joined;
  joined.reserve(text.size());
  std::size_t depth = 0;
  std::size_t start = 0;
  // A start equal to the size is still valid for substr and yields an empty piece, as after the
  // slash in "a/". When the last piece reaches the end, start becomes size + 1 and the loop stops.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    // "." has to be dropped before check_component, which would refuse it as dots and spaces.
    if (piece.empty() || piece == ".") continue;
    if (auto checked = check_component(piece, rules); !checked) return sys::fail(checked.error());
    if (depth != 0) joined += '/';
    joined += piece;
    ++depth;
  }
  // Texts such as "." or "./" end up here, every piece having been skipped.
  if (depth == 0) return sys::fail(PathReject::of(Kind::Empty));
  // Tested after the loop, so a bad component anywhere is reported ahead of excess depth.
  if (depth > rules.depth_max) {
    return sys::fail(PathReject::with_limit(Kind::TooDeep, rules.depth_max));
  }
  return RelPath(std::move(joined));
}

}  // namespace path
}  // namespace core_fs
