#pragma once

// Names built to mislead: executables, a harmless-looking extension in front of an executable
// one, invisible or direction-changing characters, letters of different alphabets in one word,
// characters that look like path separators, spaces that push the real extension out of sight.
// The checks find and describe; callers decide what to warn about.

#include "core-fs/settings.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct USpoofChecker;

namespace core_fs {

struct NameRisk {
  // In the order of the message keys callers use.
  enum class Kind : std::uint8_t { Executable, DoubleExt, ControlChars, Confusable, SpaceBeforeExt };

  Kind kind = Kind::Executable;
  std::string extension;        // Executable, DoubleExt: the executable one, lower case, no dot
  std::string decoy;            // DoubleExt: the harmless-looking one
  std::vector<char32_t> chars;  // ControlChars: the hidden characters found
  // Confusable: a run of letters that mixes writing systems, or the one character that looks
  // like a separator.
  std::string text;

  static NameRisk executable(std::string ext) { return {Kind::Executable, std::move(ext), {}, {}, {}}; }
  static NameRisk double_ext(std::string decoy, std::string ext) {
    return {Kind::DoubleExt, std::move(ext), std::move(decoy), {}, {}};
  }
  static NameRisk control_chars(std::vector<char32_t> chars) {
    return {Kind::ControlChars, {}, {}, std::move(chars), {}};
  }
  static NameRisk confusable(std::string text) { return {Kind::Confusable, {}, {}, {}, std::move(text)}; }
  static NameRisk space_before_ext() { return {Kind::SpaceBeforeExt, {}, {}, {}, {}}; }

  // The warning callers show, rendered with the entry's name as {name}.
  [[nodiscard]] std::string_view message_key() const;
  friend bool operator==(const NameRisk&, const NameRisk&) = default;
};

namespace risks {

// Holds the settings and ICU's spoof checker, which is costly to open: build one per plan and
// share it. Checking is read-only, so one checker serves several threads.
class RiskChecker {
 public:
  explicit RiskChecker(const FsSettings& settings);
  ~RiskChecker();
  RiskChecker(RiskChecker&&) noexcept;
  RiskChecker& operator=(RiskChecker&&) noexcept;
  RiskChecker(const RiskChecker&) = delete;
  RiskChecker& operator=(const RiskChecker&) = delete;

  // Findings for one file name (one path component), in the order they are found.
  [[nodiscard]] std::vector<NameRisk> check(std::string_view name) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

[[nodiscard]] inline std::vector<NameRisk> name_risks(std::string_view name,
                                                      const RiskChecker& checker) {
  return checker.check(name);
}

}  // namespace risks
}  // namespace core_fs
