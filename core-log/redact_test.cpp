/*
 * Checks redaction as a table of hidden texts, input and expected output, including overlaps, list
 * order, multi-byte text and the empty entry.
 */
#include "core-log/redact.hpp"

#include <gtest/gtest.h>

#include <span>

namespace core_log {
namespace {

core_crypto::Guarded guarded(std::string_view text) {
  // Takes pointer and length, so the text needs no terminator.
  auto copy = core_crypto::Guarded::copy_of(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!copy) throw std::runtime_error("guarded memory");
  return *std::move(copy);
}

// Adds the texts in list order, which decides what later ones can still match.
Redactor redactor(std::string mark, std::initializer_list<std::string_view> hidden) {
  Redactor r(std::move(mark));
  for (const std::string_view text : hidden) r.add(guarded(text));
  return r;
}

TEST(Redactor, WithNothingHiddenEveryTextPassesUnchanged) {
  const Redactor r("[hidden]");
  for (const std::string_view text : {"", "plain", "[hidden]", "a\nb\0c"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(r.redact(text), text);
  }
}

TEST(Redactor, ReplacesEveryOccurrenceInListOrder) {
  struct Case {
    std::string_view name;
    std::string mark;
    std::initializer_list<std::string_view> hidden;
    std::string_view text;
    std::string_view expected;
  };
  // In "aaa" the first two letters become M and the search goes on behind them, leaving one a.
  // When "hid" follows "alpha", it matches inside the inserted "[hidden]", giving "[" + "[hidden]"
  // + "den]". The composed é does not match e with a combining accent, because bytes are compared.
  const Case cases[] = {
      {"several occurrences", "#", {"pw"}, "pw:pw/pw", "#:#/#"},
      {"no overlap, left to right", "M", {"aa"}, "aaa", "Ma"},
      {"later entry finds nothing left", "[hidden]", {"alpha", "ph"}, "alpha beta", "[hidden] beta"},
      {"later entry matches inside the mark", "[hidden]", {"alpha", "hid"}, "alpha",
       "[[hidden]den]"},
      {"exact bytes only", "#", {"Alpha"}, "alpha", "alpha"},
      {"no normalisation", "#", {"é"}, "e\u0301", "e\u0301"},
      {"multi-byte secret", "#", {"пароль"}, "мій пароль тут", "мій # тут"},
      {"empty entry marks every character", "|", {""}, "aé", "|a|é|"},
      {"empty entry on empty text", "|", {""}, "", "|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactor(c.mark, c.hidden).redact(c.text), c.expected);
  }
}

}  // namespace
}  // namespace core_log
