#pragma once

// Untrusted path text from an archive becomes a RelPath: components that can only name something
// below the folder they are joined to. The checks look at text only; confining the file
// operations themselves to one root folder is the caller's job.

#include "sys/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace core_fs {

struct NameRules;
class RelPath;
struct PathReject;

namespace path {
// A whole path given as one text; "/" and backslash both separate.
[[nodiscard]] sys::Result<RelPath, PathReject> sanitize_path(std::string_view text,
                                                             const NameRules& rules);
}  // namespace path

struct PathReject {
  enum class Kind : std::uint8_t {
    Empty = 0,
    Absolute = 1,
    DriveLetter = 2,
    NetworkPrefix = 3,
    Escape = 4,
    DotsAndSpaces = 5,
    Nul = 6,
    Separator = 7,
    TooLong = 8,
    TooDeep = 9,
    WindowsName = 10,
  };

  Kind kind = Kind::Empty;
  std::string component;  // DotsAndSpaces, Separator, WindowsName
  std::uint32_t limit = 0;  // TooLong, TooDeep

  static PathReject of(Kind kind) { return {kind, {}, 0}; }
  static PathReject with_component(Kind kind, std::string_view component) {
    return {kind, std::string(component), 0};
  }
  static PathReject with_limit(Kind kind, std::uint32_t limit) { return {kind, {}, limit}; }

  [[nodiscard]] std::string display() const;
  friend bool operator==(const PathReject&, const PathReject&) = default;
};

class RelPath {
 public:
  // The empty path: the folder everything is joined to.
  RelPath() = default;

  // The components in order, made for the caller.
  [[nodiscard]] std::vector<std::string> components() const;
  [[nodiscard]] bool empty() const { return text_.empty(); }
  // How many components it has.
  [[nodiscard]] std::size_t depth() const;
  // The last component; empty for the empty path.
  [[nodiscard]] std::string_view name() const;

  // A new path with `component` appended; this one is left as it is.
  [[nodiscard]] sys::Result<RelPath, PathReject> join(std::string_view component,
                                                      const NameRules& rules) const;
  // The components appended in order, without a leading separator.
  [[nodiscard]] std::filesystem::path to_path() const;
  // The components joined by "/", as paths are shown in logs and warnings.
  [[nodiscard]] const std::string& display() const { return text_; }

  friend bool operator==(const RelPath&, const RelPath&) = default;

 private:
  friend sys::Result<RelPath, PathReject> path::sanitize_path(std::string_view, const NameRules&);
  explicit RelPath(std::string text) : text_(std::move(text)) {}

  // Kept as the one text that every file of an extraction asks for, rather than a list of
  // components: no component holds a "/", so the text tells them apart.
  std::string text_;
};

namespace path {

// One path component, without separators.
[[nodiscard]] sys::Result<void, PathReject> check_component(std::string_view component,
                                                            const NameRules& rules);

// Whether `text` names the folder it is joined to itself: "." or "./", however the separators are
// doubled. `sanitize_path` refuses such a text as empty; an archive entry of that name (a tar made
// with `tar -C dir -cf x.tar .` begins with one) stands for the target, not for a place inside it.
[[nodiscard]] bool names_root(std::string_view text);

// "C:" and the like: absolute on Windows, whatever follows.
[[nodiscard]] constexpr bool starts_with_drive_letter(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return text.size() >= 2 && text[1] == ':' && letter(text[0]);
}

}  // namespace path
}  // namespace core_fs
