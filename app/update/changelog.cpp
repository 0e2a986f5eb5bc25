/*
 * Turns a JSON changelog into a list of entries, newest first, and picks entries from it by
 * version. Loading tries the saved copy first where the policy allows it, downloads when that does
 * not settle the matter, and stores a download only after it has parsed. Parsing fails as a whole
 * for malformed JSON or a top level that is no array, but skips single entries it cannot use.
 * Entries keep their version as text, so each comparison parses it again and follows version
 * order, not text order.
 */
#include "app/update/changelog.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/update/manifest.hpp"
#include "app/update/version.hpp"
#include "registry/units.hpp"
#include "sys/whole_file.hpp"

namespace app::changelog {

namespace {

using Json = nlohmann::json;
using update::Version;
constexpr auto kStep = core_log::LogStep::Run;

// A decimal number of type T with an optional leading "+".
template <class T>
std::optional<T> decimal(std::string_view text) {
  // std::from_chars takes no leading plus. Only one is removed: "++5" still fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  // Rules out a minus sign, which std::from_chars would accept for a signed type. The test for
  // empty text is needed because all_of is true for an empty range.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Too large a number ends here: 4294967296 does not fit 32 bits, and std::from_chars reports it
  // as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "2024-01-05": year, month 1..12 and day 1..31, each part decimal; anything else is no date.
std::optional<Date> date_of(std::string_view text) {
  text = registry::units::trim(text);
  std::vector<std::string_view> parts;
  // Splits at every dash and keeps empty pieces, so "-2024-01-05" gives four parts and is no date.
  // Without a further dash, substr takes the whole rest.
  while (true) {
    const std::size_t dash = text.find('-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  const auto year = decimal<std::int64_t>(parts[0]);
  const auto month = decimal<std::uint32_t>(parts[1]);
  const auto day = decimal<std::uint32_t>(parts[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return Date{*year, *month, *day};
}

// Whether the entry's version text parses to a version equal to `version` field by field.
bool version_is(const Entry& entry, const Version& version) {
  const auto parsed = Version::parse(entry.version);
  return parsed && *parsed == version;
}

// Returns nothing both when no text can be read and when the text does not parse, but only the
// second is logged as an error. A first run without a copy therefore leaves no error behind.
std::optional<std::vector<Entry>> read_saved(const std::filesystem::path& path, core_log::OpLog& log) {
  const auto text = sys::read_whole_file(path);
  if (!text) return std::nullopt;
  log.step(kStep, std::nullopt, "update.changelog_read", {{"path", path.string()}});
  auto entries = parse(*text);
  if (!entries) {
    log.error(kStep, std::nullopt, "update.bad_changelog", {}, entries.error());
    return std::nullopt;
  }
  return std::move(*entries);
}

}  // namespace

std::optional<std::pair<std::string, std::vector<std::string>>> notes_member(std::string_view name,
                                                                            const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> notes;
  for (const auto& element : value) {
    // An element that is no string, or is blank, costs only itself. A member with no note left
    // gives nothing, so a language kept by parse has at least one note.
    if (!element.is_string()) continue;
    const std::string_view text = registry::units::trim(element.get_ref<const std::string&>());
    if (!text.empty()) notes.emplace_back(text);
  }
  if (notes.empty()) return std::nullopt;
  return std::pair{std::string(name), std::move(notes)};
}

// Tries the language, then the fallback, then the first language there is. The result is a
// reference into this entry and must not outlive it.
const std::vector<std::string>& Entry::notes_in(std::string_view language, std::string_view fallback) const {
  // Static, so that the reference returned for an entry without notes stays valid after the call.
  static const std::vector<std::string> kNone;
  for (const std::string_view code : {language, fallback}) {
    if (const auto found = notes.find(std::string(code)); found != notes.end()) return found->second;
  }
  return notes.empty() ? kNone : notes.begin()->second;
}

sys::Result<std::vector<Entry>, std::string> parse(std::string_view bytes) {
  Json value;
  try {
    value = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& failure) {
    return sys::fail(std::string(failure.what()));
  }
  if (!value.is_array()) return sys::fail(std::string("не масив"));
  std::vector<Entry> entries;
  // Holds parsed versions, so two spellings of one version count as duplicates. The first in the
  // file wins.
  std::vector<Version> taken;
  for (const Json& element : value) {
    if (!element.is_object()) continue;
    const auto version_member = element.find("version");
    if (version_member == element.end() || !version_member->is_string()) continue;
    const std::string& version_text = version_member->get_ref<const std::string&>();
    const auto version = Version::parse(version_text);
    if (!version || std::find(taken.begin(), taken.end(), *version) != taken.end()) continue;
    Entry entry;
    entry.version = registry::units::trim(version_text);
    // A missing or malformed date leaves the field empty; the entry itself is kept.
    if (const auto date = element.find("date"); date != element.end() && date->is_string())
      entry.date = date_of(date->get_ref<const std::string&>());
    // Every other member is taken as a language code with its notes: "en": ["Fixed"] is kept,
    // while a member with a plain string or number is dropped by notes_member.
    for (const auto& [name, member] : element.items()) {
      if (name == "version" || name == "date") continue;
      if (auto notes = notes_member(name, member)) entry.notes.insert(std::move(*notes));
    }
    taken.push_back(*version);
    entries.push_back(std::move(entry));
  }
  // Newest first; equal versions keep the file's order. Every kept version parses.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return *Version::parse(a.version) > *Version::parse(b.version);
  });
  return entries;
}

std::optional<std::vector<Entry>> load(const update::Fetch& fetch, const registry::Registry& registry,
                                       std::string_view homepage, std::string_view asked, Cache policy,
                                       const std::optional<std::filesystem::path>& saved, core_log::OpLog& log,
                                       const update::CancelTest& cancelled) {
  // Also the answer when a download fails or does not parse. It stays empty under Cache::Fetch,
  // which never reads the copy, so a failure then returns nothing.
  std::optional<std::vector<Entry>> saved_list;
  if (policy != Cache::Fetch) {
    // Without a place for the copy, the other policies end here and do not go to the network.
    if (!saved) return std::nullopt;
    saved_list = read_saved(*saved, log);
    if (policy == Cache::Saved) return saved_list;
    // The copy is enough when it lists the version asked for. If it ends at 1.3 and 1.4 is asked
    // for, the download below runs. Text that is no version is never found and leads there too.
    if (saved_list && has(*saved_list, asked)) return saved_list;
  }

  const auto& settings = registry.defaults().update;
  const std::string url = update::site_url(homepage, settings.changelog);
  log.step(kStep, std::nullopt, "update.changelog", {{"url", url}});
  if (const auto proxy = fetch.proxy(url)) log.step(kStep, std::nullopt, "update.proxy", {{"proxy", *proxy}});
  const std::uint64_t max = settings.changelog_max.bytes;
  std::string body;
  // Stands in for an empty cancel test, so that fetch.get is handed one it can call.
  const update::CancelTest never = [] { return false; };
  if (const auto got = fetch.get(url, max, cancelled ? cancelled : never, update::bounded_sink(body, max)); !got) {
    log.error(kStep, std::nullopt, "update.fetch_failed", {{"url", url}}, got.error());
    return saved_list;
  }
  // Parsed before anything is written, so a body that is no changelog cannot replace a good copy.
  auto fetched = parse(body);
  if (!fetched) {
    log.error(kStep, std::nullopt, "update.bad_changelog", {}, fetched.error());
    return saved_list;
  }
  if (saved) {
    // Loads run at once (the news at start-up, the news dialog, a found release's notes): each
    // writes a temporary of its own, so the copy is always one whole download.
    if (const auto written = sys::write_atomic(*saved, body); written) {
      log.step(kStep, std::nullopt, "update.changelog_saved", {{"path", saved->string()}});
    } else {
      log.error(kStep, std::nullopt, "update.fs_failed", {{"path", saved->string()}}, written.error().message());
    }
  }
  return std::move(*fetched);
}

// False when the version asked for does not parse.
bool has(const std::vector<Entry>& entries, std::string_view version) {
  const auto wanted = Version::parse(version);
  return wanted && std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return version_is(e, *wanted); });
}

// Takes versions above lower up to and including upper, in the order given: from 1.5, 1.4, 1.3 and
// 1.2, the bounds 1.2 and 1.4 give 1.4 and 1.3.
std::vector<Entry> between(const std::vector<Entry>& entries, std::optional<std::string_view> lower,
                           std::string_view upper) {
  const auto top = Version::parse(upper);
  if (!top) return {};
  // A lower bound that is absent or does not parse sets no limit, whereas an upper bound that does
  // not parse gives an empty list.
  const auto bottom = lower ? Version::parse(*lower) : std::nullopt;
  std::vector<Entry> out;
  for (const Entry& entry : entries) {
    const auto version = Version::parse(entry.version);
    if (version && *version <= *top && (!bottom || *version > *bottom)) out.push_back(entry);
  }
  return out;
}

}  // namespace app::changelog
