#include "app/update/manifest.hpp"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "registry/text.hpp"
#include "registry/units.hpp"

namespace app::update {

namespace {

using Json = nlohmann::json;
using Refusal = sys::Unexpected<std::string>;
template <class T>
using Read = sys::Result<T, std::string>;

constexpr std::string_view kHttps = "https://";

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

Read<std::string> text_of(const Json& value, std::string_view name) {
  if (!value.is_string()) return Refusal("поле " + in_quotes(name) + ": очікувався текст");
  return value.get<std::string>();
}

Read<std::uint64_t> size_of(const Json& value) {
  // "-0" reads as a signed zero; anything fractional or beyond 64 bits reads as a float.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;
  return Refusal("поле \"size\": очікувалося ціле число від 0 до 18446744073709551615");
}

Read<std::optional<std::string>> optional_text_of(const Json* value, std::string_view name) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  auto text = text_of(*value, name);
  if (!text) return Refusal(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

constexpr std::string_view kEntryFields[] = {"url", "size", "file", "version", "sha256", "sig"};
constexpr std::size_t kEntryRequired = 4;

// The fields of an entry in declaration order, from an object (unknown members ignored) or an
// array (its optional tail may be left off); null where a field is absent.
Read<std::array<const Json*, std::size(kEntryFields)>> entry_fields(const Json& value) {
  std::array<const Json*, std::size(kEntryFields)> fields{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto found = value.find(kEntryFields[i]);
      if (found != value.end()) fields[i] = &*found;
    }
  } else if (value.is_array()) {
    if (value.size() > fields.size())
      return Refusal("запис Entry: більше " + std::to_string(fields.size()) + " елементів масиву");
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return Refusal("запис Entry: очікувався об'єкт або масив");
  }
  for (std::size_t i = 0; i < kEntryRequired; ++i) {
    if (fields[i] == nullptr) return Refusal("запис Entry: немає поля " + in_quotes(kEntryFields[i]));
  }
  return fields;
}

Read<Entry> read_entry(const Json& value) {
  const auto fields = entry_fields(value);
  if (!fields) return Refusal(fields.error());
  Entry entry;
  auto url = text_of(*(*fields)[0], "url");
  if (!url) return Refusal(url.error());
  auto size = size_of(*(*fields)[1]);
  if (!size) return Refusal(size.error());
  auto file = text_of(*(*fields)[2], "file");
  if (!file) return Refusal(file.error());
  auto version = text_of(*(*fields)[3], "version");
  if (!version) return Refusal(version.error());
  auto sha256 = optional_text_of((*fields)[4], "sha256");
  if (!sha256) return Refusal(sha256.error());
  auto sig = optional_text_of((*fields)[5], "sig");
  if (!sig) return Refusal(sig.error());
  return Entry{std::move(*url), *size, std::move(*file), std::move(*version), std::move(*sha256),
               std::move(*sig)};
}

// An object of builds by OS key; a key given twice keeps its last value.
Read<std::map<std::string, Entry>> read_builds(const Json& value, std::string_view name) {
  if (!value.is_object()) return Refusal("поле " + in_quotes(name) + ": очікувався об'єкт");
  std::map<std::string, Entry> builds;
  for (const auto& [os, build] : value.items()) {
    auto entry = read_entry(build);
    if (!entry) return Refusal(in_quotes(name) + "." + os + ": " + entry.error());
    builds.insert_or_assign(os, std::move(*entry));
  }
  return builds;
}

Read<Manifest> read_manifest(const Json& value) {
  const Json* files = nullptr;
  const Json* portable = nullptr;
  if (value.is_object()) {
    if (const auto found = value.find("files"); found != value.end()) files = &*found;
    if (const auto found = value.find("portable"); found != value.end()) portable = &*found;
  } else if (value.is_array()) {
    if (value.size() > 2) return Refusal("запис Manifest: більше 2 елементів масиву");
    if (!value.empty()) files = &value[0];
    if (value.size() > 1) portable = &value[1];
  } else {
    return Refusal("запис Manifest: очікувався об'єкт або масив");
  }
  if (files == nullptr) return Refusal("запис Manifest: немає поля \"files\"");
  Manifest manifest;
  auto installed = read_builds(*files, "files");
  if (!installed) return Refusal(installed.error());
  manifest.files = std::move(*installed);
  if (portable != nullptr) {
    auto builds = read_builds(*portable, "portable");
    if (!builds) return Refusal(builds.error());
    manifest.portable = std::move(*builds);
  }
  return manifest;
}

bool unsafe_in_url(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  return control || c == '\\' || registry::units::is_white_space(c);
}

}  // namespace

sys::Result<Manifest, std::string> parse_manifest(std::string_view bytes) {
  // A member of the manifest given twice would leave which one counts to the reader.
  std::set<std::string> members;
  std::optional<std::string> twice;
  const Json::parser_callback_t refuse_twice = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && !members.insert(parsed.get<std::string>()).second &&
        !twice)
      twice = parsed.get<std::string>();
    return true;
  };
  Json value;
  try {
    value = Json::parse(bytes.begin(), bytes.end(), refuse_twice);
  } catch (const Json::exception& failure) {
    return Refusal(failure.what());
  }
  if (twice) return Refusal("запис Manifest: поле " + in_quotes(*twice) + " двічі");
  return read_manifest(value);
}

std::string site_url(std::string_view homepage, std::string_view path) {
  while (homepage.ends_with('/')) homepage.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string url(homepage);
  url += '/';
  url += path;
  return url;
}

std::optional<std::string> resolve(std::string_view homepage, std::string_view url) {
  if (!homepage.starts_with(kHttps)) return std::nullopt;
  const std::size_t host_end = homepage.find('/', kHttps.size());
  const std::string_view origin = homepage.substr(0, host_end);
  if (origin.size() == kHttps.size()) return std::nullopt;
  for (const auto& character : registry::text::characters(url)) {
    if (unsafe_in_url(character.code)) return std::nullopt;
  }
  for (std::string_view rest = url;;) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (url.starts_with(origin) && url.substr(origin.size()).starts_with('/')) return std::string(url);
  if (url.starts_with('/') && !url.starts_with("//")) return std::string(origin) + std::string(url);
  return std::nullopt;
}

}  // namespace app::update
