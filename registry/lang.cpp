/*
 * Finds the interface language a user wants and loads its messages. preferred_languages collects
 * tags from the environment, system_language reduces them to one offered code with the help of
 * pick_language, and catalog or localize turns a code into Messages through read_catalogue.
 * Nothing here keeps mutable state, so each call reads its catalogue again. kLanguageCodes decides
 * which codes are known and kEmbedded supplies their texts, so a new language needs an entry in
 * both.
 */
#include "registry/lang.hpp"

#include "embedded/messages_en.hpp"
#include "embedded/messages_uk.hpp"
#include "embedded/messages_es.hpp"
#include "embedded/messages_pt.hpp"
#include "embedded/messages_fr.hpp"
#include "embedded/messages_de.hpp"
#include "embedded/messages_it.hpp"
#include "embedded/messages_pl.hpp"
#include "embedded/messages_tr.hpp"
#include "embedded/messages_ar.hpp"
#include "embedded/messages_hi.hpp"
#include "embedded/messages_zh.hpp"
#include "embedded/messages_ja.hpp"
#include "embedded/messages_ko.hpp"
#include "embedded/messages_id.hpp"

#include "sys/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace registry {
namespace {

struct EmbeddedCatalogue {
  std::string_view code;
  std::string_view (*text)();
};

// A language whose catalogue is still an empty file fails to parse like any other broken
// catalogue, and so leaves the interface language as it was.
constexpr EmbeddedCatalogue kEmbedded[] = {
    {"en", &embedded::messages_en},
    {"uk", &embedded::messages_uk},
    {"es", &embedded::messages_es},
    {"pt", &embedded::messages_pt},
    {"fr", &embedded::messages_fr},
    {"de", &embedded::messages_de},
    {"it", &embedded::messages_it},
    {"pl", &embedded::messages_pl},
    {"tr", &embedded::messages_tr},
    {"ar", &embedded::messages_ar},
    {"hi", &embedded::messages_hi},
    {"zh", &embedded::messages_zh},
    {"ja", &embedded::messages_ja},
    {"ko", &embedded::messages_ko},
    {"id", &embedded::messages_id},
};

}  // namespace

std::string_view embedded_catalogue(std::string_view code) {
  for (const auto& entry : kEmbedded) {
    if (entry.code == code) return entry.text();
  }
  return {};
}

namespace {

// Bytes outside A to Z pass unchanged, whatever the locale, so non-ASCII letters are not folded.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<sys::Result<Messages, RegistryError>> catalog(std::string_view code,
                                                            std::string_view product) {
  // The outer nullopt means an unknown code; a known code with a broken catalogue comes back as an
  // error inside the Result.
  if (std::find(kLanguageCodes.begin(), kLanguageCodes.end(), code) == kLanguageCodes.end()) {
    return std::nullopt;
  }
  return read_catalogue(code, embedded_catalogue(code), product);
}

sys::Result<Messages, RegistryError> read_catalogue(std::string_view code, std::string_view text,
                                                    std::string_view product) {
  const std::string file = fmt::format("messages.{}.toml", code);
  const std::string_view compiled_in = embedded_catalogue(code);
  // Only the compiled-in text itself takes the table: any other text, a test's altered copy
  // included, is read as written.
  if (text.data() == compiled_in.data() && text.size() == compiled_in.size()) {
    // The test above compares address and size, not contents, so an equal copy elsewhere in memory
    // is parsed. Without a build table for the code, control falls through to the parser as well.
    if (auto entries = embedded::catalogue_entries(code)) return Messages::from_entries(*entries, product, file);
  }
  return Messages::parse(text, product, file);
}

std::optional<Messages> localize(const Messages& current, std::string_view code) {
  auto language = catalog(code, current.product());
  // An unknown code and a catalogue that fails to read end the same way here; the error's details
  // are dropped.
  if (!language || !*language) return std::nullopt;
  return current.over(**language);
}

std::optional<std::string> pick_language(std::string_view tag, std::span<const std::string> offered) {
  // Cuts at the first separator: "pt_BR.UTF-8" gives "pt", "-en" gives an empty text, and a tag
  // with no separator is taken whole. Only this part is lowered, so the offered codes must already
  // be in lower case.
  std::string primary(tag.substr(0, tag.find_first_of("-_.@")));
  std::transform(primary.begin(), primary.end(), primary.begin(), ascii_lower);
  const auto match = std::find(offered.begin(), offered.end(), primary);
  if (match == offered.end()) return std::nullopt;
  return *match;
}

std::string system_language(std::span<const std::string> preferred,
                            std::span<const std::string> offered) {
  for (const std::string& tag : preferred) {
    // Leaves the loop instead of skipping the entry: with "sv", "", "de" the German entry is not
    // reached and the fallback applies.
    if (tag.empty() || !sys::utf8::is_valid(tag)) break;
    if (auto code = pick_language(tag, offered)) return *std::move(code);
  }
  return offered.empty() ? std::string() : offered.front();
}

std::vector<std::string> preferred_languages(const EnvLookup& env) {
  std::vector<std::string> tags;
  if (auto language = env("LANGUAGE"); language && !language->empty()) {
    std::string_view rest = *language;
    // Empty pieces are kept, since system_language stops at them: "sv::de" gives "sv", "" and
    // "de".
    for (;;) {
      const std::size_t colon = rest.find(':');
      tags.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env(name); value && !value->empty()) {
      tags.push_back(*std::move(value));
      break;
    }
  }
  return tags;
}

}  // namespace registry
