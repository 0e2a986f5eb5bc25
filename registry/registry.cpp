#include "registry/registry.hpp"

#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "registry/merge.hpp"
#include "registry/user_settings.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace registry {
namespace {

constexpr std::string_view kDefaultsFile = "defaults.toml";
constexpr std::string_view kBaseLanguage = "uk";

// A system install (a package, or `cmake --install`) puts "<cli name>.packaged" beside its
// programs, as the portable edition puts its marker: such a run leaves updates to the system's
// packages and the desktop's associations to the system ([package].disabled). Outside the
// portable layout only; a folder of that name is no marker.
constexpr std::string_view kPackageMarkerExt = "packaged";

bool packaged_at(const std::filesystem::path& exe, std::string_view cli_name) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(exe.parent_path() / dirs::marker_name(kPackageMarkerExt, cli_name), ignored);
}
constexpr std::string_view kBaseCatalogueFile = "messages.uk.toml";

// Every identifier the settings put on screen has its caption in the base catalogue.
std::vector<std::string> missing_captions(const defaults::Defaults& settings, const Messages& messages) {
  std::vector<std::string> errors;
  const auto check = [&](std::string_view prefix, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      const std::string key = std::string(prefix) + "." + id;
      if (!messages.contains(key)) errors.push_back("немає напису " + key);
    }
  };
  check("mode", settings.mode.order);
  check("volume", settings.volumes.order);
  check("profile", settings.profile.order);
  return errors;
}

RegistryError toml_error(std::string_view file, const record::Error& error) {
  return RegistryError::toml(std::string(file), error.display());
}

// The line of the user's value at `pieces` (a dotted key path cut into keys), or of the first
// value under the table there; the longest leading part of the path that the user wrote counts,
// since a reader may name a place inside the value (an element of a list).
std::optional<std::uint32_t> user_line(const toml::table& user, const std::vector<std::string>& pieces) {
  for (std::size_t n = pieces.size(); n > 0; --n) {
    std::string dotted;
    for (std::size_t i = 0; i < n; ++i) dotted += (i == 0 ? "" : ".") + pieces[i];
    const toml::node* node = lookup(user, dotted);
    if (node == nullptr) continue;
    std::optional<std::uint32_t> line;
    const auto earliest = [&](const toml::node& value) {
      if (const auto at = record::position_of(value.source()); at && (!line || at->line < *line)) line = at->line;
    };
    if (const toml::table* table = node->as_table()) {
      for (const auto& [path, value] : flatten(*table)) earliest(*value);
    } else {
      earliest(*node);
    }
    return line;
  }
  return std::nullopt;
}

// The settings key a finding of the validation begins with: "mode.default вимкнено" is about
// `mode.default`, "recovery: відсоток понад 100" about `recovery`.
std::vector<std::string> finding_key(std::string_view finding) {
  const std::string_view key = finding.substr(0, finding.find_first_of(" :«"));
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t dot = std::min(key.find('.', start), key.size());
    pieces.emplace_back(key.substr(start, dot - start));
    start = dot + 1;
  }
  return pieces;
}

// Whether the defaults text reads and validates on its own: then a failure after the user's
// values were laid over it is the settings file's.
bool defaults_alone_load(const LoadInput& input, const format::FormatConsts& format) {
  auto table = record::parse_document(input.defaults);
  if (!table) return false;
  auto settings = defaults::Defaults::deserialize(*table);
  if (!settings) return false;
  std::vector<std::string> findings;
  settings->validate(format, findings);
  return findings.empty();
}

// The file a failure after the merge is about. When the defaults load without the user's
// values, the user's settings file, with the line of the value at fault when one can be told
// ("/home/u/settings.toml:3"); else the defaults table.
std::string blamed_file(const LoadInput& input, const std::optional<toml::table>& user,
                        const format::FormatConsts& format, const std::vector<std::vector<std::string>>& keys) {
  if (!input.user || !user || !defaults_alone_load(input, format)) return std::string(kDefaultsFile);
  for (const auto& pieces : keys) {
    if (const auto line = user_line(*user, pieces)) return input.user->file + ":" + std::to_string(*line);
  }
  return input.user->file;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
  std::string out;
  icu::UnicodeString::fromUTF8(path.native()).toUTF8String(out);
  return out;
}

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

sys::Result<Registry, RegistryError> Registry::load(const std::optional<std::filesystem::path>& settings) {
  return load(settings, std::make_shared<LinuxMachine>());
}

sys::Result<Registry, RegistryError> Registry::load(const std::optional<std::filesystem::path>& settings,
                                                    std::shared_ptr<const Machine> machine) {
  return load_from(settings, LoadInput{embedded::format(), embedded::defaults(), embedded::messages_uk(),
                                       std::nullopt, false, std::move(machine)});
}

sys::Result<Registry, RegistryError> Registry::load_from(const std::optional<std::filesystem::path>& settings,
                                                         LoadInput input) {
  input.user.reset();
  if (settings) {
    auto text = read_settings_text(*settings);
    if (!text) return sys::fail(RegistryError::io(display_path(*settings), text.error()));
    if (*text) input.user = UserSource{std::move(**text), display_path(*settings)};
  }
  return load_texts(input);
}

sys::Result<Registry, RegistryError> Registry::load_texts(const LoadInput& input) {
  auto format = format::FormatConsts::parse(input.format);
  if (!format) return sys::fail(std::move(format).error());

  auto table = record::parse_document(input.defaults);
  if (!table) return sys::fail(toml_error(kDefaultsFile, table.error()));

  const toml::node* user = table->get("user");
  if (user == nullptr)
    return sys::fail(RegistryError::invalid(std::string(kDefaultsFile), {"немає розділу [user]"}));
  // A copy, so nothing read here can reach the table the typed reading sees.
  const toml::table user_alone{{"user", *user}};
  auto user_only = defaults::UserOnly::deserialize(*user_alone.get("user"));
  if (!user_only) return sys::fail(toml_error(kDefaultsFile, user_only.error()));
  const std::vector<std::string>& editable = user_only->editable;

  if (auto errors = check_editable(*table, editable); !errors.empty())
    return sys::fail(RegistryError::invalid(std::string(kDefaultsFile), std::move(errors)));

  // Kept after the merge: its values still know their lines, which the merged copies do not.
  std::optional<toml::table> user_table;
  if (input.user) {
    auto parsed = record::parse_document(input.user->text);
    if (!parsed) return sys::fail(toml_error(input.user->file, parsed.error()));
    user_table = std::move(*parsed);
    if (auto merged = merge_user(*table, *user_table, editable, input.user->file); !merged)
      return sys::fail(std::move(merged).error());
  }

  auto settings = defaults::Defaults::deserialize(*table);
  if (!settings)
    return sys::fail(toml_error(blamed_file(input, user_table, **format, {settings.error().path}), settings.error()));

  std::vector<std::string> findings;
  settings->validate(**format, findings);
  if (!findings.empty()) {
    std::vector<std::vector<std::string>> keys;
    for (const std::string& finding : findings) keys.push_back(finding_key(finding));
    return sys::fail(RegistryError::invalid(blamed_file(input, user_table, **format, keys), std::move(findings)));
  }

  auto messages = read_catalogue(kBaseLanguage, input.messages_uk, (*format)->product.name);
  if (!messages) return sys::fail(std::move(messages).error());
  if (auto errors = missing_captions(*settings, *messages); !errors.empty())
    return sys::fail(RegistryError::invalid(std::string(kBaseCatalogueFile), std::move(errors)));

  Live live;
  if (input.fixed) {
    live = Live::fixed(settings->testing.cores, settings->testing.ram_total.bytes,
                       settings->testing.ram_free.bytes, settings->fs);
  } else {
    std::shared_ptr<const Machine> machine =
        input.machine ? input.machine : std::make_shared<LinuxMachine>();
    dirs::Layout layout = dirs::Layout::detect(*machine, settings->portable, (*format)->product.cli_name);
    const auto exe = machine->executable();
    const bool packaged = !layout.is_portable() && exe && packaged_at(*exe, (*format)->product.cli_name);
    live = Live::measure(std::move(machine), settings->fs, std::move(layout));
    live.packaged = packaged;
  }

  auto parts = std::make_shared<Parts>(Parts{std::move(*format), std::move(*settings), std::move(live)});
  return Registry(std::move(parts), std::move(*messages));
}

Registry Registry::fixed() {
  // Nothing here depends on the machine or the user, so the tables are parsed once per program
  // (tests ask for them for every fixture they build) and each caller gets a copy.
  static const Registry registry = [] {
    auto loaded = load_texts(LoadInput{embedded::format(), embedded::defaults(), embedded::messages_uk(),
                                       std::nullopt, true, nullptr});
    // The embedded tables are part of the program: failing here is a fault of the build.
    if (!loaded) throw std::logic_error("embedded tables do not load: " + loaded.error().display());
    return std::move(*loaded);
  }();
  return registry;
}

std::optional<sys::Result<Messages, RegistryError>> Registry::catalog(std::string_view code) const {
  return registry::catalog(code, format().product.name);
}

void Registry::localize(std::string_view code) {
  if (auto replaced = registry::localize(messages_, code)) messages_ = std::move(*replaced);
}

std::string Registry::system_language(const EnvLookup& env) const {
  return registry::system_language(preferred_languages(env), defaults().app.languages);
}

std::optional<std::filesystem::path> Registry::dir(DirKind kind, std::string_view name) const {
  return dir_with(kind, name, process_env());
}

std::optional<std::filesystem::path> Registry::dir_with(DirKind kind, std::string_view name,
                                                        const EnvLookup& env) const {
  // An unknown system has no bases: only the portable layout gives a folder then.
  const defaults::SystemTable system = defaults().platform.system().value_or(defaults::SystemTable{});
  auto base = live().layout.base(kind, system, format().product.name, env);
  if (!base || name.empty()) return base;
  return *base / name;
}

std::optional<std::filesystem::path> Registry::passwords_store() const {
  if (!live().layout.portable) return std::nullopt;
  return live().layout.portable->state_dir / defaults().portable.passwords_name;
}

bool Registry::feature_off(std::string_view name) const {
  const auto listed = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  return (live().layout.is_portable() && listed(defaults().portable.disabled)) ||
         (live().packaged && listed(defaults().package.disabled));
}

std::uint64_t Registry::worker_threads(std::uint64_t need) const {
  const std::uint64_t max = defaults().threads.max;
  std::uint64_t n = max == 0 ? live().cores : std::min(live().cores, max);
  if (need != 0 && live().ram_free != 0) {
    const std::uint64_t budget = live().ram_free / 100 * defaults().threads.mem_budget_pct / need;
    n = std::min(n, budget);
  }
  return std::max<std::uint64_t>(n, 1);
}

sys::Result<std::uint64_t, live::Error> Registry::extract_total_max(const std::filesystem::path& path) const {
  auto free = live().disk_free(path);
  if (!free) return free;
  const std::uint64_t reserve = defaults().extract.reserve.bytes;
  return *free > reserve ? *free - reserve : 0;
}

}  // namespace registry
