#include "core-fs/risks.hpp"

#include "core-fs/spoof.hpp"
#include "core-fs/unicode.hpp"
#include "registry/units.hpp"

#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <stdexcept>

namespace core_fs {

std::string_view NameRisk::message_key() const {
  static constexpr std::array<std::string_view, 5> kKeys = {
      "warn.name_executable", "warn.name_double_ext", "warn.name_control_chars",
      "warn.name_confusable", "warn.name_space_before_ext"};
  return kKeys[static_cast<std::size_t>(kind)];
}

namespace risks {
namespace {

using ExtensionSet = std::set<std::string, std::less<>>;

// Only made once the library is loaded, so the deleters find it.
struct SpoofDeleter {
  void operator()(USpoofChecker* checker) const { spoof::library()->close(checker); }
};
using SpoofPtr = std::unique_ptr<USpoofChecker, SpoofDeleter>;

struct CheckResultDeleter {
  void operator()(USpoofCheckResult* result) const { spoof::library()->close_check_result(result); }
};
using CheckResultPtr = std::unique_ptr<USpoofCheckResult, CheckResultDeleter>;

bool is_separator(char32_t c) { return c == U'/' || c == U':' || c == U'\\'; }

std::size_t count_separators(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
    return is_separator(static_cast<unsigned char>(ch));
  }));
}

// ICU's restriction-level check resolves a run's script set (Common and Inherited fit any
// script; Han, Japanese and Korean have augmented sets). A run passes when that set is not
// empty, or when it is Latin together with Chinese, Japanese or Korean: "Excel表格" and
// "PDF資料" are how people name files in those languages, while Latin with Cyrillic or Greek,
// the combinations that imitate each other, is still caught.
SpoofPtr open_mixed_script_checker() {
  const spoof::Library* icu = spoof::library();
  if (icu == nullptr) throw std::runtime_error("ICU spoof checker unavailable");
  UErrorCode status = U_ZERO_ERROR;
  SpoofPtr checker(icu->open(&status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU spoof checker unavailable");
  icu->set_checks(checker.get(), USPOOF_RESTRICTION_LEVEL, &status);
  icu->set_restriction_level(checker.get(), USPOOF_HIGHLY_RESTRICTIVE);
  if (U_FAILURE(status)) throw std::runtime_error("ICU spoof checker cannot be configured");
  return checker;
}

std::string lower(std::string_view text) {
  if (!unicode::is_ascii(text)) return unicode::to_lower(text);
  std::string result(text);
  for (char& ch : result) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return result;
}

// Where the code point that ends at `end` (> 0) starts.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

char32_t code_point_before(std::string_view text, std::size_t end) {
  std::size_t start = previous_start(text, end);
  return unicode::next_code_point(text, start);
}

// The position just past the text once white space (and dots, when asked) is trimmed from its end.
std::size_t trimmed_end(std::string_view text, bool dots_too) {
  std::size_t end = text.size();
  while (end > 0) {
    const char32_t c = code_point_before(text, end);
    if (!(registry::units::is_white_space(c) || (dots_too && c == U'.'))) break;
    end = previous_start(text, end);
  }
  return end;
}

// A maximal run of letters of the visible name, as byte offsets.
struct LetterRun {
  std::size_t begin;
  std::size_t end;
  std::size_t letters;
  bool single_script;  // one writing system, counting the augmented sets of Chinese, Japanese, Korean
  bool mixed;          // writing systems that do not belong together
};

// Remembered answers of the separator look-alike test, one byte per character of the Basic
// Multilingual Plane.
constexpr char32_t kRemembered = 0x10000;
constexpr std::uint8_t kUnknown = 0;
constexpr std::uint8_t kPlain = 1;
constexpr std::uint8_t kLookalike = 2;

}  // namespace

struct RiskChecker::State {
  ExtensionSet risky;
  ExtensionSet decoy;
  std::vector<CharRange> hidden;
  SpoofPtr spoof = open_mixed_script_checker();
  const spoof::Library& icu = *spoof::library();  // loaded: the checker above could be made
  mutable std::array<std::atomic<std::uint8_t>, kRemembered> remembered{};

  // Whether the settings call a printable ASCII character hidden.
  bool ascii_hidden = false;

  explicit State(const FsSettings& settings)
      : risky(settings.types.risky_extensions.begin(), settings.types.risky_extensions.end()),
        decoy(settings.types.decoy_extensions.begin(), settings.types.decoy_extensions.end()),
        hidden(settings.names.hidden_chars),
        ascii_hidden(std::any_of(hidden.begin(), hidden.end(),
                                 [](const CharRange& r) { return r.first <= 0x7E && r.last >= 0x20; })) {}

  // The confusable skeleton of one character (decomposed, mapped to its prototype, decomposed
  // again) holds "/", ":" or a backslash.
  [[nodiscard]] bool skeleton_has_separator(char32_t c) const {
    const std::string text = unicode::utf8(c);
    std::string out(64, '\0');
    for (;;) {
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = icu.skeleton_utf8(spoof.get(), 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), '\0');
        continue;
      }
      if (U_FAILURE(status)) return false;
      out.resize(static_cast<std::size_t>(length));
      return count_separators(out) > 0;
    }
  }

  [[nodiscard]] bool is_hidden(char32_t c) const {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return std::any_of(hidden.begin(), hidden.end(), [c](const CharRange& r) { return r.contains(c); });
  }

  [[nodiscard]] URestrictionLevel restriction_level(std::string_view run) const {
    UErrorCode status = U_ZERO_ERROR;
    const CheckResultPtr result(icu.open_check_result(&status));
    icu.check2_utf8(spoof.get(), run.data(), static_cast<int32_t>(run.size()), result.get(), &status);
    const URestrictionLevel level = icu.check_result_restriction_level(result.get(), &status);
    // Without an answer the run is treated as mixed: a needless warning beats a missed one.
    return U_SUCCESS(status) ? level : USPOOF_UNRESTRICTIVE;
  }

  void hidden_characters(std::string_view name, std::vector<NameRisk>& out) const {
    std::vector<char32_t> found;
    for (std::size_t pos = 0; pos < name.size();) {
      const char32_t c = unicode::next_code_point(name, pos);
      if (is_hidden(c) && (found.empty() || found.back() != c)) found.push_back(c);
    }
    if (!found.empty()) out.push_back(NameRisk::control_chars(std::move(found)));
  }

  [[nodiscard]] static std::string without(std::string_view name, const std::vector<char32_t>& chars) {
    std::string visible;
    for (std::size_t pos = 0; pos < name.size();) {
      const std::size_t start = pos;
      const char32_t c = unicode::next_code_point(name, pos);
      if (std::find(chars.begin(), chars.end(), c) == chars.end()) visible += name.substr(start, pos - start);
    }
    return visible;
  }

  void extensions(std::string_view name, std::vector<NameRisk>& out) const {
    const std::string_view trimmed = name.substr(0, trimmed_end(name, true));
    const std::size_t dot = trimmed.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return;

    const std::string ext = lower(trimmed.substr(dot + 1));
    if (risky.count(ext) != 0) {
      out.push_back(NameRisk::executable(ext));
      const std::string_view before = trimmed.substr(0, trimmed_end(trimmed.substr(0, dot), false));
      const std::size_t decoy_dot = before.rfind('.');
      if (decoy_dot != std::string_view::npos && decoy_dot != 0 && decoy_dot + 1 != before.size()) {
        std::string decoy_ext = lower(before.substr(decoy_dot + 1));
        if (decoy.count(decoy_ext) != 0) out.push_back(NameRisk::double_ext(std::move(decoy_ext), ext));
      }
    }
    if (registry::units::is_white_space(code_point_before(trimmed, dot))) out.push_back(NameRisk::space_before_ext());
  }

  // Maximal runs of letters (digits, punctuation and spaces end a run), each with whether it
  // mixes writing systems. Letters of ASCII are all Latin, so only runs with other letters need
  // the script check.
  [[nodiscard]] std::vector<LetterRun> letter_runs(std::string_view name) const {
    std::vector<LetterRun> runs;
    // A file name has a few words: one allocation for them all.
    runs.reserve(8);
    auto close_run = [&](std::size_t run_end) {
      LetterRun& run = runs.back();
      run.end = run_end;
      const std::string_view text = name.substr(run.begin, run.end - run.begin);
      if (run.letters > 1 && !unicode::is_ascii(text)) {
        const URestrictionLevel level = restriction_level(text);
        run.single_script = level <= USPOOF_SINGLE_SCRIPT_RESTRICTIVE;
        run.mixed = level > USPOOF_HIGHLY_RESTRICTIVE;
      }
    };
    bool in_run = false;
    for (std::size_t pos = 0; pos < name.size();) {
      const std::size_t start = pos;
      const char32_t c = unicode::next_code_point(name, pos);
      if (unicode::is_alphabetic(c)) {
        if (!in_run) runs.push_back({start, start, 0, true, false});
        in_run = true;
        ++runs.back().letters;
      } else if (in_run) {
        close_run(start);
        in_run = false;
      }
    }
    if (in_run) close_run(name.size());
    return runs;
  }

  // A letter of a real script inside a word of that one script reads as a letter, not as a
  // separator: katakana NO in a katakana word, the Devanagari visarga inside a Hindi word.
  // Next to letters of another script ("docsノreport") it still reads as a slash.
  [[nodiscard]] static bool read_as_letter(char32_t c, std::size_t at, const std::vector<LetterRun>& runs) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED ||
        script == USCRIPT_UNKNOWN || !unicode::is_alphabetic(c)) {
      return false;
    }
    const auto run = std::find_if(runs.begin(), runs.end(),
                                  [at](const LetterRun& r) { return r.begin <= at && at < r.end; });
    return run != runs.end() && run->letters > 1 && run->single_script;
  }

  // Whether a character's confusable skeleton holds a separator. Answers for the Basic
  // Multilingual Plane are remembered: names repeat their characters, and a skeleton costs a
  // table search per character. Threads sharing the checker may fill the same slot twice with
  // the same answer, which is harmless.
  [[nodiscard]] bool looks_like_separator(char32_t c) const {
    if (c >= kRemembered) return skeleton_has_separator(c);
    std::atomic<std::uint8_t>& slot = remembered[c];
    std::uint8_t answer = slot.load(std::memory_order_relaxed);
    if (answer == kUnknown) {
      answer = skeleton_has_separator(c) ? kLookalike : kPlain;
      slot.store(answer, std::memory_order_relaxed);
    }
    return answer == kLookalike;
  }

  // A name of printable ASCII, none of it hidden and none of it looking like a separator, can
  // only be risky by its extension: its words are all Latin. Most names of a real tree are
  // such, and the full check looks up every character's properties.
  [[nodiscard]] bool only_extension_to_check(std::string_view name) const {
    if (ascii_hidden) return false;
    return std::all_of(name.begin(), name.end(), [this](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c >= 0x20 && c < 0x7F && (is_separator(c) || !looks_like_separator(c));
    });
  }

  // The first character other than a separator whose skeleton holds a separator.
  void separator_lookalikes(std::string_view name, const std::vector<LetterRun>& runs,
                            std::vector<NameRisk>& out) const {
    for (std::size_t pos = 0; pos < name.size();) {
      const std::size_t start = pos;
      const char32_t c = unicode::next_code_point(name, pos);
      if (is_separator(c) || !looks_like_separator(c) || read_as_letter(c, start, runs)) continue;
      out.push_back(NameRisk::confusable(std::string(name.substr(start, pos - start))));
      return;
    }
  }
};

RiskChecker::RiskChecker(const FsSettings& settings) : state_(std::make_unique<State>(settings)) {}
RiskChecker::~RiskChecker() = default;
RiskChecker::RiskChecker(RiskChecker&&) noexcept = default;
RiskChecker& RiskChecker::operator=(RiskChecker&&) noexcept = default;

std::vector<NameRisk> RiskChecker::check(std::string_view name) const {
  std::vector<NameRisk> found;
  if (state_->only_extension_to_check(name)) {
    state_->extensions(name, found);
    return found;
  }
  state_->hidden_characters(name, found);
  // Every later test looks only at what the user sees.
  std::string stripped;
  std::string_view visible = name;
  if (!found.empty()) {
    stripped = State::without(name, found.front().chars);
    visible = stripped;
  }
  state_->extensions(visible, found);
  const std::vector<LetterRun> runs = state_->letter_runs(visible);
  for (const LetterRun& run : runs) {
    if (run.mixed) found.push_back(NameRisk::confusable(std::string(visible.substr(run.begin, run.end - run.begin))));
  }
  state_->separator_lookalikes(visible, runs, found);
  return found;
}

}  // namespace risks
}  // namespace core_fs
