#pragma once

#include "registry/catalogue_entries.hpp"
#include "registry/error.hpp"
#include "sys/result.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace registry::messages {

// The plural categories a count can fall into, in the order catalogues list them.
inline constexpr std::array<std::string_view, 6> kCategories = {"zero", "one", "two",
                                                                "few",  "many", "other"};

// A language's rule for choosing the plural category of a count.
class Plural {
 public:
  enum class Rule : std::uint8_t { Uk, Pl, One, ZeroOne, Other, Ar };

  constexpr Plural() = default;
  constexpr explicit Plural(Rule rule) : rule_(rule) {}

  // The rule that a catalogue's `lang.plural` text selects ("uk", "pl", "one", "zero_one",
  // "other", "ar"); none for any other text.
  static std::optional<Plural> from_name(std::string_view name);

  std::string_view name() const;
  Rule rule() const { return rule_; }

  // The category name ("zero" … "other") of a count under this rule.
  std::string_view form(std::uint64_t n) const;

  // The categories this rule can produce, in catalogue order.
  std::vector<std::string_view> categories() const;

  friend bool operator==(Plural, Plural) = default;

 private:
  Rule rule_ = Rule::Other;
};

// One named argument of a message: the placeholder name and the text put in its place.
struct Arg {
  Arg(std::string_view placeholder, std::string_view value) : name(placeholder), text(value) {}
  Arg(std::string_view placeholder, const char* value) : name(placeholder), text(value) {}
  Arg(std::string_view placeholder, std::string value) : name(placeholder), text(std::move(value)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Arg(std::string_view placeholder, T value) : name(placeholder), text(std::to_string(value)) {}

  std::string_view name;
  std::string text;
};

using Texts = std::map<std::string, std::string, std::less<>>;

// The messages of one interface language: a parsed catalogue, or a language laid over the
// messages in use. Immutable; copies share the texts.
class Messages {
 public:
  // Reads and checks a catalogue. `file` is the catalogue's own file name, which every
  // error names ("messages.uk.toml" for the base).
  static sys::Result<Messages, RegistryError> parse(std::string_view text, std::string_view product,
                                                    std::string_view file);
  // A catalogue the build has flattened already (its keys sorted and unique), checked as
  // `parse` checks what it reads: the same texts give the same messages or the same findings.
  static sys::Result<Messages, RegistryError> from_entries(std::span<const embedded::CatalogueEntry> entries,
                                                           std::string_view product, std::string_view file);

  // This value's texts with `language` laid over them: plural variants of this value are
  // dropped (the language brings its own), the language's keys replace or add, and
  // direction and plural rule are the language's.
  Messages over(const Messages& language) const;

  // The text of `key` with "{product}" and the arguments put in; the key itself when the
  // catalogue lacks it. A placeholder without an argument stays as written.
  std::string render(std::string_view key, std::span<const Arg> args) const;
  std::string render(std::string_view key, std::initializer_list<Arg> args) const {
    return render(key, std::span<const Arg>(args.begin(), args.size()));
  }
  std::string text(std::string_view key) const { return render(key, std::span<const Arg>{}); }

  // The plural variant of `key` for `n`, with "{count}" filled by n in decimal digits.
  std::string count(std::string_view key, std::uint64_t n) const;

  bool contains(std::string_view key) const;
  std::string language_name() const { return text("lang.name"); }

  const std::string& product() const { return product_; }
  const Texts& texts() const { return *texts_; }
  bool rtl() const { return rtl_; }
  Plural plural() const { return plural_; }

  friend bool operator==(const Messages& a, const Messages& b) {
    return a.product_ == b.product_ && a.rtl_ == b.rtl_ && a.plural_ == b.plural_ &&
           *a.texts_ == *b.texts_;
  }

 private:
  static sys::Result<Messages, RegistryError> checked(std::shared_ptr<const Texts> texts,
                                                      std::vector<std::string> findings,
                                                      std::string_view product, std::string_view file);

  Messages(std::string product, std::shared_ptr<const Texts> texts, bool rtl, Plural plural)
      : product_(std::move(product)), texts_(std::move(texts)), rtl_(rtl), plural_(plural) {}

  std::string product_;
  std::shared_ptr<const Texts> texts_;
  bool rtl_ = false;
  Plural plural_;
};

// The placeholder names of a text in order of appearance, or none when a brace is out of
// place, never closed, or encloses anything but lowercase ASCII letters and "_".
std::optional<std::vector<std::string_view>> placeholders(std::string_view text);

// "ui.files_few" → ("ui.files", "few"); none unless the text after the last "_" is a
// plural category.
std::optional<std::pair<std::string_view, std::string_view>> plural_suffix(std::string_view key);

}  // namespace registry::messages

namespace registry {
using messages::Messages;
}
