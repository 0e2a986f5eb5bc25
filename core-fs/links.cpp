/*
 * Checks a symbolic link's target from its text and the link's depth below the root. The target is
 * split into pieces, leading ".." steps are counted against the levels available, and the
 * remaining pieces are joined into a cleaned relative path or refused with a reason.
 */
#include "core-fs/links.hpp"

#include <algorithm>
#include <vector>

namespace core_fs {
namespace {

bool is_absolute(std::string_view target) {
  return target.front() == '/' || path::starts_with_drive_letter(target);
}

std::vector<std::string_view> meaningful_pieces(std::string_view target) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view piece = target.substr(start, end - start);
    // Drops empty and "." pieces, so "a//./b/" yields "a" and "b". The pieces are views into
    // target.
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

sys::Unexpected<LinkReject> refuse(LinkReject::Kind kind) { return sys::fail(LinkReject{kind}); }

}  // namespace

std::string LinkReject::display() const {
  switch (kind) {
    case Kind::Disabled: return "посилання вимкнено налаштуваннями";
    case Kind::Absolute: return "абсолютна ціль посилання";
    case Kind::Escape: return "ціль посилання виходить за корінь";
    case Kind::Invalid: return "порожня або недопустима ціль посилання";
  }
  return "невідома причина";
}

namespace links {

sys::Result<std::filesystem::path, LinkReject> check_symlink(const RelPath& link,
                                                             std::string_view target,
                                                             SymlinkPolicy policy) {
  using Kind = LinkReject::Kind;
  if (policy == SymlinkPolicy::Skip) return refuse(Kind::Disabled);
  // Must precede is_absolute(), which reads the first character and so needs a non-empty target.
  if (target.empty() || target.find('\0') != std::string_view::npos ||
      target.find('\\') != std::string_view::npos) {
    return refuse(Kind::Invalid);
  }
  if (is_absolute(target)) return refuse(Kind::Absolute);

  // The folder holding the link: as many levels as it is possible to climb.
  const std::size_t depth = link.empty() ? 0 : link.depth() - 1;
  std::size_t climbed = 0;
  bool named = false;
  std::string cleaned;
  for (const std::string_view piece : meaningful_pieces(target)) {
    if (piece == "..") {
      // ".." may only lead: after a name, which could itself be a link, counting levels in the
      // text would prove nothing.
      if (named) return refuse(Kind::Invalid);
      if (climbed == depth) return refuse(Kind::Escape);
      ++climbed;
    } else {
      named = true;
    }
    if (!cleaned.empty()) cleaned += '/';
    cleaned += piece;
  }
  // Targets such as "." or "./" leave no pieces.
  if (cleaned.empty()) return refuse(Kind::Invalid);
  return std::filesystem::path(cleaned);
}

}  // namespace links
}  // namespace core_fs
