#pragma once

// Names built to mislead: executables, a harmless-looking extension in front of an executable
// one, invisible or direction-changing characters, letters of different alphabets in one word,
// characters that look like path separators, spaces that push the real extension out of sight.
// The checks find and describe; callers decide what to warn about.

#include "core-fs/settings.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct USpoofChecker;

namespace core_fs {

struct NameRisk {
  struct Executable {
    std::string ext;  // lower case, without the dot
    friend bool operator==(const Executable&, const Executable&) = default;
  };
  struct DoubleExt {
    std::string decoy;
    std::string executable;
    friend bool operator==(const DoubleExt&, const DoubleExt&) = default;
  };
  struct ControlChars {
    std::vector<char32_t> chars;
    friend bool operator==(const ControlChars&, const ControlChars&) = default;
  };
  // A run of letters that mixes writing systems, or the one character that looks like a separator.
  struct Confusable {
    std::string text;
    friend bool operator==(const Confusable&, const Confusable&) = default;
  };
  struct SpaceBeforeExt {
    friend bool operator==(const SpaceBeforeExt&, const SpaceBeforeExt&) = default;
  };

  std::variant<Executable, DoubleExt, ControlChars, Confusable, SpaceBeforeExt> value;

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
