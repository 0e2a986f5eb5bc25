/*
 * Builds checked message catalogues and renders texts from them. TOML text and ready-made entries
 * take separate ways into one map of dotted keys, then meet in `checked`, which gathers all
 * findings before it either fails with the whole list or creates the `Messages`. Laying one
 * language over another builds a new map and leaves both sources untouched. Texts are read through
 * `render`; `count` first picks the plural variant of a key and then goes the same way.
 */
#include "registry/messages.hpp"

#include "registry/identifier.hpp"
#include "registry/record.hpp"
#include "registry/units.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>

namespace registry::messages {
namespace {

// The position of a name is the numeric value of its `Rule`: "uk" is 0 and "ar" is 5. `from_name`
// casts the index to a rule and `name` indexes with the rule, so this list and the enum must keep
// the same order.
constexpr std::string_view kPluralNames[] = {"uk", "pl", "one", "zero_one", "other", "ar"};

bool in(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}

// The few-form shared by the Slavic rules: 2–4, 22–24, … but not 12–14.
bool slavic_few(std::uint64_t n) { return in(n % 10, 2, 4) && !in(n % 100, 12, 14); }

// Cuts the key at its dots and tests piece by piece. For the last piece `dot` is npos, and
// `substr` shortens the oversized length to what is left. A key such as "a..b" also hands over an
// empty piece.
bool every_piece_is_identifier(std::string_view key) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = key.find('.', start);
    if (!is_identifier(key.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_placeholder_name(std::string_view name) {
  // `all_of` is true for an empty range, so without the first test "{}" would pass as a
  // placeholder.
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::string dotted(std::string_view prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
}

// Walks the catalogue depth-first with each table's keys in byte order, collecting every
// string under its dotted path; every other value is left out with a finding.
void flatten(const toml::table& table, std::string_view prefix, Texts& texts,
             std::vector<std::string>& findings) {
  for (auto&& [key, node] : table) {
    const std::string path = dotted(prefix, key.str());
    if (const auto* inner = node.as_table()) {
      flatten(*inner, path, texts, findings);
    } else if (const auto* text = node.as_string()) {
      // A quoted key containing a dot can give the same path as a key inside a table; the one
      // visited later replaces the earlier.
      texts.insert_or_assign(path, text->get());
    } else {
      findings.push_back(fmt::format("{}: очікується рядок", path));
    }
  }
}

// The three checks are independent, so one entry can add several findings. The doubled braces in
// the second message are fmt's escape and print as single ones.
void check_entries(const Texts& texts, std::vector<std::string>& findings) {
  for (const auto& [key, text] : texts) {
    if (units::trim(text).empty()) findings.push_back(fmt::format("{}: порожній текст", key));
    if (!placeholders(text)) {
      findings.push_back(fmt::format("{}: підстановка {{…}} записана з помилкою", key));
    }
    if (!every_piece_is_identifier(key)) {
      findings.push_back(fmt::format("«{}» — ключ має бути англійським ідентифікатором", key));
    }
  }
}

// The map's `std::less<>` allows a search by `string_view` without building a string. The pointer
// is good only while the map lives.
const std::string* find_text(const Texts& texts, std::string_view key) {
  const auto it = texts.find(key);
  return it == texts.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<Plural> Plural::from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kPluralNames); ++i) {
    if (kPluralNames[i] == name) return Plural(static_cast<Rule>(i));
  }
  return std::nullopt;
}

std::string_view Plural::name() const { return kPluralNames[static_cast<std::size_t>(rule_)]; }

// Under Uk, 21 is "one", 22 is "few", and 11 and 12 are "many" because of their last two digits.
// Under Pl only 1 itself is "one", so 21 becomes "many".
std::string_view Plural::form(std::uint64_t n) const {
  switch (rule_) {
    case Rule::Uk:
      if (n % 10 == 1 && n % 100 != 11) return "one";
      return slavic_few(n) ? "few" : "many";
    case Rule::Pl:
      if (n == 1) return "one";
      return slavic_few(n) ? "few" : "many";
    case Rule::One:
      return n == 1 ? "one" : "other";
    case Rule::ZeroOne:
      return n <= 1 ? "one" : "other";
    case Rule::Other:
      return "other";
    case Rule::Ar:
      // From here on n is at least 3 and only its last two digits count: 103 is "few" and 111 is
      // "many", while 100, 101 and 102 fall through to "other".
      if (n <= 2) return n == 0 ? "zero" : n == 1 ? "one" : "two";
      if (in(n % 100, 3, 10)) return "few";
      if (in(n % 100, 11, 99)) return "many";
      return "other";
  }
  return "other";
}

// Must list exactly what `form` can return for the same rule; a category added to one has to be
// added to the other.
std::vector<std::string_view> Plural::categories() const {
  switch (rule_) {
    case Rule::Uk:
    case Rule::Pl:
      return {"one", "few", "many"};
    case Rule::One:
    case Rule::ZeroOne:
      return {"one", "other"};
    case Rule::Other:
      return {"other"};
    case Rule::Ar:
      return {kCategories.begin(), kCategories.end()};
  }
  return {"other"};
}

// Jumps from brace to brace. "{a} {b}" gives a and b; "{{a}}" gives none, because the name up to
// the first closing brace would be "{a". The returned views point into `text`, which has to
// outlive them.
std::optional<std::vector<std::string_view>> placeholders(std::string_view text) {
  std::vector<std::string_view> names;
  for (std::size_t pos = 0;;) {
    const std::size_t brace = text.find_first_of("{}", pos);
    if (brace == std::string_view::npos) return names;
    if (text[brace] == '}') return std::nullopt;
    const std::size_t close = text.find('}', brace + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(brace + 1, close - brace - 1);
    if (!is_placeholder_name(name)) return std::nullopt;
    names.push_back(name);
    pos = close + 1;
  }
}

std::optional<std::pair<std::string_view, std::string_view>> plural_suffix(std::string_view key) {
  const std::size_t underscore = key.rfind('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  // A key ending in "_" gives an empty category, which isn't in the list, so it counts as no
  // suffix.
  const std::string_view category = key.substr(underscore + 1);
  if (std::find(kCategories.begin(), kCategories.end(), category) == kCategories.end()) {
    return std::nullopt;
  }
  return std::pair{key.substr(0, underscore), category};
}

sys::Result<Messages, RegistryError> Messages::parse(std::string_view text,
                                                     std::string_view product,
                                                     std::string_view file) {
  auto document = record::parse_document(text);
  if (!document) {
    // Broken TOML ends here, since there are no texts to check; a value of the wrong type only
    // becomes a finding and is reported together with the others.
    return sys::fail(RegistryError::toml(std::string(file), document.error().display()));
  }

  auto texts = std::make_shared<Texts>();
  std::vector<std::string> findings;
  flatten(*document, "", *texts, findings);
  return checked(std::move(texts), std::move(findings), product, file);
}

sys::Result<Messages, RegistryError> Messages::from_entries(std::span<const embedded::CatalogueEntry> entries,
                                                            std::string_view product, std::string_view file) {
  auto texts = std::make_shared<Texts>();
  // Sorted already: each entry goes in at the end, without a search.
  for (const auto& entry : entries) texts->emplace_hint(texts->end(), entry.key, entry.text);
  return checked(std::move(texts), {}, product, file);
}

sys::Result<Messages, RegistryError> Messages::checked(std::shared_ptr<const Texts> texts,
                                                       std::vector<std::string> findings,
                                                       std::string_view product, std::string_view file) {
  check_entries(*texts, findings);

  std::optional<Plural> plural;
  if (const auto* name = find_text(*texts, "lang.plural")) plural = Plural::from_name(*name);
  // A missing `lang.plural` and an unknown rule name both leave `plural` empty and give this one
  // finding.
  if (!plural) findings.push_back("lang.plural: uk, pl, one, zero_one, other або ar");

  if (!texts->contains("lang.name")) findings.push_back("немає lang.name");

  bool rtl = false;
  // A catalogue without a direction is valid and counts as left to right.
  if (const auto* direction = find_text(*texts, "lang.direction")) {
    if (*direction == "rtl") {
      rtl = true;
    } else if (*direction != "ltr") {
      findings.push_back("lang.direction: ltr або rtl");
    }
  }

  if (!findings.empty()) return sys::fail(RegistryError::invalid(std::string(file), std::move(findings)));
  return Messages(std::string(product), std::move(texts), rtl, plural.value_or(Plural()));
}

Messages Messages::over(const Messages& language) const {
  auto texts = std::make_shared<Texts>();
  for (const auto& entry : *texts_) {
    // Without this skip, a language with only "one" and "other" would keep the base's "few" and
    // "many" texts. The entries arrive in key order, so each goes in at the end.
    if (!plural_suffix(entry.first)) texts->insert(texts->end(), entry);
  }
  for (const auto& [key, text] : *language.texts_) texts->insert_or_assign(key, text);
  // The direction in force is the language's even when its catalogue leaves the key out,
  // so the texts never contradict `rtl`.
  texts->insert_or_assign("lang.direction", language.rtl_ ? "rtl" : "ltr");
  // The product name stays the one of this value, not the one `language` was parsed with.
  return Messages(product_, std::move(texts), language.rtl_, language.plural_);
}

std::string Messages::render(std::string_view key, std::span<const Arg> args) const {
  const std::string* found = find_text(*texts_, key);
  if (!found) return std::string(key);
  const std::string_view text = *found;

  auto value_of = [&](std::string_view name) -> const std::string* {
    // The product is looked at first, so an argument that is also called "product" has no effect.
    if (name == "product") return &product_;
    for (const Arg& arg : args) {
      if (arg.name == name) return &arg.text;
    }
    return nullptr;
  };

  // One pass over the catalogue's text: what an argument puts in is never scanned again,
  // so a value such as an entry name "x{to}" cannot reach another placeholder.
  std::string out;
  out.reserve(text.size() + 16 * args.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    if (const std::string* value = value_of(text.substr(open + 1, close - open - 1))) {
      out.append(*value);
      pos = close + 1;
    } else {
      // For an unknown name only the brace is copied, and scanning resumes right behind it. In
      // "{x{to}" the name "x{to" is unknown, yet the inner "{to}" is still found and filled.
      out.push_back('{');
      pos = open + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::string Messages::count(std::string_view key, std::uint64_t n) const {
  // Under the Uk rule "ui.files" with 3 becomes "ui.files_few". If the catalogue lacks that
  // variant, `render` returns the variant key itself.
  const std::string variant = fmt::format("{}_{}", key, plural_.form(n));
  const Arg count_arg("count", n);
  return render(variant, std::span<const Arg>(&count_arg, 1));
}

bool Messages::contains(std::string_view key) const { return texts_->contains(key); }

}  // namespace registry::messages
