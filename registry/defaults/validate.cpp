/*
 * Checks the settings record for values that can be read but do not fit together, and collects a
 * message for each problem found. Defaults::validate runs the steps in a fixed order; they share
 * the read-only record, the format table handed to some of them, and one list of messages to which
 * they append. A problem in one step does not stop the later ones, so lookups by name are tested
 * for absence even where an earlier step has reported it. The name tests at the top refuse path
 * separators and are used by several steps.
 */
#include "registry/defaults/validate.hpp"

#include "registry/format/consts.hpp"
#include "registry/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace registry::defaults {

// The length 3 is given so that the NUL at the end of the literal joins the search set; a view
// built from the bare literal would stop before it. "." and ".." pass, so a caller that must keep
// a name inside its folder tests for them itself, as check_undo_names does.
bool is_plain_name(std::string_view text) {
  return !text.empty() && text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Refusing the dot also shuts out "." and ".." and a name with an extension: "log" passes,
// "app.log" does not.
bool is_dot_free_name(std::string_view text) {
  return is_plain_name(text) && text.find('.') == std::string_view::npos;
}

// An empty text passes, as nothing in it matches; check_file_names tests for emptiness separately
// before it calls this.
bool is_file_name(std::string_view text) {
  return text.find_first_of("/\\") == std::string_view::npos && text != "." && text != "..";
}

// Each entry goes through both tests: in {"zip", "Zip", "zip"} the second is reported for its case
// and the third as a repeat. The set holds views into the list's strings, so the list must stay
// unchanged during the call.
void check_ext_list(std::string_view key, const std::vector<std::string>& list, Findings& errors) {
  std::set<std::string_view> seen;
  for (const std::string& entry : list) {
    if (entry.empty() || entry.front() == '.' || text::lower(entry) != entry)
      errors.push_back(fmt::format("{}: «{}» — малими літерами, без крапки", key, entry));
    if (!seen.insert(entry).second) errors.push_back(fmt::format("{}: «{}» повторюється", key, entry));
  }
}

namespace {

using format::FormatConsts;

template <class Map>
bool has_key(const Map& map, std::string_view key) {
  return map.find(std::string(key)) != map.end();
}

// An order list names each entry of its table exactly once, and the default is one of them.
template <class Map>
void check_order(std::string_view name, const std::vector<std::string>& order, std::string_view fallback,
                 const Map& table, Findings& errors) {
  const std::set<std::string_view> named(order.begin(), order.end());
  if (named.size() < order.size()) errors.push_back(fmt::format("{}.order: повтори", name));
  // Equal sizes and every table key named mean that both sets are the same, so an unknown name in
  // the order needs no test of its own. Order {a, c} against table {a, b} has equal sizes but
  // fails at b; {a, b, c} already fails on size.
  const bool same = named.size() == table.size() &&
                    std::all_of(table.begin(), table.end(),
                                [&](const auto& entry) { return named.contains(entry.first); });
  if (!same) errors.push_back(fmt::format("{}.order не збігається з переліком", name));
  if (!has_key(table, fallback)) errors.push_back(fmt::format("{}: типового «{}» немає", name, fallback));
}

bool mode_enabled(const Defaults& s, std::string_view id) {
  const ModeProfile* mode = s.find_mode(id);
  return mode != nullptr && mode->enabled;
}

// One side of a media type name in lower case: a letter or digit, then letters, digits and
// "!#$&^_.+-", at most 127 characters.
bool is_mime_part(std::string_view part) {
  const auto lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (part.empty() || part.size() > 127 || !lower_alnum(part.front())) return false;
  return std::all_of(part.begin(), part.end(), [&](char c) {
    return lower_alnum(c) || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
  });
}

// Step 1.
void check_open_with_types(const Defaults& s, const FormatConsts& format, Findings& errors) {
  // Both sets live across all entries, so an extension or media type claimed by two different
  // types is caught as well as one repeated within a type.
  std::set<std::string_view> seen;
  std::set<std::string_view> mime_seen;
  const auto check_mime = [&](std::string_view key, const std::string& mime) {
    const std::size_t slash = mime.find('/');
    // The split is at the first slash. In "a/b/c" the second part is "b/c", which fails because
    // is_mime_part does not allow a slash; with no slash at all the && stops before substr is
    // reached.
    const bool valid = slash != std::string::npos && is_mime_part(std::string_view(mime).substr(0, slash)) &&
                       is_mime_part(std::string_view(mime).substr(slash + 1));
    if (!valid) errors.push_back(fmt::format("{}: «{}» — тип/підтип малими літерами", key, mime));
    if (!mime_seen.insert(mime).second) errors.push_back(fmt::format("open_with: тип «{}» двічі", mime));
  };
  // own_mime goes in first, so an entry in types that claims it again is reported as a double.
  check_mime("open_with.own_mime", s.open_with.own_mime);
  for (const OpenType& type : s.open_with.types) {
    for (const std::string& ext : type.ext) {
      const bool plain = std::all_of(ext.begin(), ext.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      });
      if (ext.empty() || !plain || ext == format.product.extension)
        errors.push_back(fmt::format("open_with.types: розширення «{}»", ext));
      if (!seen.insert(ext).second) errors.push_back(fmt::format("open_with.types: «{}» двічі", ext));
    }
    for (const std::string& mime : type.mime) check_mime("open_with.types.mime", mime);
  }
}

// Step 2.
void check_modes(const Defaults& s, Findings& errors) {
  check_order("mode", s.mode.order, s.mode.default_, s.modes, errors);
  // A default that is not in the table was already reported by check_order, so null is passed over
  // and only one that exists but is disabled adds a message.
  const ModeProfile* fallback = s.find_mode(s.mode.default_);
  if (fallback != nullptr && !fallback->enabled) errors.emplace_back("mode.default вимкнено");
}

// Step 3.
void check_chunk_sizes(const Defaults& s, Findings& errors) {
  const auto& range = s.limits.chunk_size_log2;
  // The negated chain also fails when min is above max, as no write value can then satisfy both
  // halves.
  if (!(range.min <= range.write && range.write <= range.max))
    errors.emplace_back("limits.chunk_size_log2.write поза межами");
  // The value is an exponent of two: 2^63 still fits a 64-bit unsigned size, 2^64 does not.
  if (range.max >= 64) errors.emplace_back("limits.chunk_size_log2.max ≥ 64");
  for (const auto& [id, mode] : s.modes) {
    if (mode.chunk_size_log2 < range.min || mode.chunk_size_log2 > range.max)
      errors.push_back(fmt::format("modes.{}.chunk_size_log2 поза limits.chunk_size_log2", id));
  }
}

// Step 4.
void check_compress(const Defaults& s, Findings& errors) {
  const double ratio = s.compress.keep_ratio;
  // The negated form also catches NaN, for which both comparisons are false; "ratio <= 0 || ratio
  // > 1" would let it through.
  if (!(ratio > 0 && ratio <= 1)) errors.emplace_back("compress.keep_ratio поза (0, 1]");
}

void check_kdf_costs(const Defaults& s, std::string_view name, std::uint32_t m_kib, std::uint32_t t,
                     std::uint32_t p, Findings& errors) {
  if (t == 0 || t > s.limits.kdf_t_max) errors.push_back(fmt::format("KDF {}: t поза 1…limits.kdf_t_max", name));
  // Zero needs its own test: with p = 0 the lower bound for m below becomes 0 and rules nothing
  // out.
  if (p == 0) errors.push_back(fmt::format("KDF {}: p = 0", name));
  // The product is taken in 64 bits. With p = 4 the least m is 32 KiB; with p = 536870912 it is
  // 4294967296, which in 32 bits would wrap to 0 and let a small m pass.
  if (std::uint64_t{m_kib} < 8 * std::uint64_t{p} || m_kib > s.limits.kdf_mem_max_kib)
    errors.push_back(fmt::format("KDF {}: m поза 8·p…limits.kdf_mem_max_kib", name));
}

// Step 5.
void check_keys_and_suites(const Defaults& s, const FormatConsts& format, Findings& errors) {
  if (s.find_kdf_profile(s.kdf.default_profile) == nullptr)
    errors.push_back(fmt::format("kdf.default_profile «{}» не існує", s.kdf.default_profile));
  for (const auto& [id, profile] : s.kdf.profiles) check_kdf_costs(s, id, profile.m_kib, profile.t, profile.p, errors);
  // These profiles come from the format table but are held to limits from the settings, so
  // lowering kdf_t_max or kdf_mem_max_kib can bring up a message with no profile changed.
  for (const auto& profile : format.hidden_profiles)
    check_kdf_costs(s, profile.name, profile.m_kib, profile.t, profile.p, errors);
  if (format.hidden_profile(s.hidden.default_profile) == nullptr)
    errors.push_back(fmt::format("hidden.default_profile «{}» немає у format.toml", s.hidden.default_profile));
  const bool known_suite = std::any_of(format.crypto.suites.begin(), format.crypto.suites.end(),
                                       [&](const auto& suite) { return suite.name == s.crypto.write_suite; });
  if (!known_suite)
    errors.push_back(fmt::format("crypto.write_suite «{}» немає у format.toml", s.crypto.write_suite));
}

// Step 6.
void check_padding_and_recovery(const Defaults& s, const FormatConsts& format, Findings& errors) {
  const auto& buckets = s.padding.buckets;
  // A non-zero first bucket and a strict rise after it leave no room for a zero further on, so
  // only the front is compared with 0. {4, 8, 8} fails at its last pair, since equal neighbours do
  // not rise. For an empty list the loop does not run and the result stays false.
  bool buckets_ok = !buckets.empty() && buckets.front().bytes != 0;
  for (std::size_t i = 1; i < buckets.size(); ++i) buckets_ok = buckets_ok && buckets[i - 1].bytes < buckets[i].bytes;
  if (!buckets_ok) errors.emplace_back("padding.buckets: непорожній, за зростанням, без нулів");

  const auto& recovery = s.recovery;
  const bool over = recovery.default_pct > 100 ||
                    std::any_of(recovery.presets_pct.begin(), recovery.presets_pct.end(),
                                [](std::uint8_t pct) { return pct > 100; });
  if (over) errors.emplace_back("recovery: відсоток понад 100");
  if (recovery.stripe_data == 0 || recovery.stripe_data > format.recovery.stripe_data_max)
    errors.emplace_back("recovery.stripe_data поза 1…stripe_data_max формату");

  const auto& block = s.limits.rec_block_size;
  if (!(block.min.bytes <= block.write.bytes && block.write.bytes <= block.max.bytes))
    errors.emplace_back("limits.rec_block_size.write поза межами");
  const std::uint64_t align = format.recovery.block_align;  // never 0 in a checked format table
  // The test for 0 keeps % from dividing by zero. With an alignment of 64 a size of 4096 passes
  // and 4100 does not, as 4 bytes are left over.
  const auto aligned = [&](const units::ByteSize& size) { return align == 0 || size.bytes % align == 0; };
  if (!aligned(block.min) || !aligned(block.max) || !aligned(block.write))
    errors.emplace_back("limits.rec_block_size: не кратне block_align формату");
}

// Step 7.
void check_volumes_and_profiles(const Defaults& s, Findings& errors) {
  check_order("volumes", s.volumes.order, s.volumes.default_preset, s.volumes.presets, errors);
  check_order("profile", s.profile.order, s.profile.default_, s.profiles, errors);
  for (const auto& [id, profile] : s.profiles) {
    if (profile.mode && !mode_enabled(s, *profile.mode))
      errors.push_back(fmt::format("profiles.{}.mode «{}» немає або вимкнено", id, *profile.mode));
    if (profile.recovery_pct && !contains(s.recovery.presets_pct, *profile.recovery_pct))
      errors.push_back(fmt::format("profiles.{}.recovery_pct {} не з recovery.presets_pct", id,
                                   unsigned{*profile.recovery_pct}));
    if (profile.volume && !has_key(s.volumes.presets, *profile.volume))
      errors.push_back(fmt::format("profiles.{}.volume «{}» немає у volumes.presets", id, *profile.volume));
    // An unset password counts as false, so a profile with hidden = true must itself state
    // password = true; an unset hidden asks for nothing.
    if (profile.hidden.value_or(false) && !profile.password.value_or(false))
      errors.push_back(fmt::format("profiles.{}: прихований режим потребує password = true", id));
  }
}

void check_write_format(std::string_view id, const WriteFormat& write, const Defaults& s,
                        const FormatConsts& format, Findings& errors) {
  // An id may stand in the write table or in formats.planned, not in both: a planned format that
  // becomes writable has to leave that list.
  if (id.empty() || id == format.product.extension || contains(s.formats.planned, id))
    errors.push_back(fmt::format("formats.write.{}: порожній, власний або запланований", id));
  if (write.writer.empty()) errors.push_back(fmt::format("formats.write.{}.writer порожній", id));
  const std::set<std::string_view> methods(write.methods.begin(), write.methods.end());
  if (methods.size() < write.methods.size()) errors.push_back(fmt::format("formats.write.{}.methods: повтор", id));
  for (const auto& [key, value] : write.levels) {
    // The key must be one of the methods or the filter, and the value is the name of a level
    // setting, not a number: with methods {"deflate"}, deflate = "deflate_level" passes and
    // deflate = "9" does not.
    const bool known_key = methods.contains(key) || (write.filter && *write.filter == key);
    const bool known_value = value == "zstd_level" || value == "deflate_level";
    if (!known_key || !known_value)
      errors.push_back(fmt::format("formats.write.{}.levels.{}: невідомий метод чи ключ «{}»", id, key, value));
  }
  for (const auto& method : write.few_readers) {
    if (!methods.contains(method))
      errors.push_back(fmt::format("formats.write.{}.few_readers: методу «{}» немає серед methods", id, method));
  }
}

// Step 8.
void check_formats(const Defaults& s, const FormatConsts& format, Findings& errors) {
  std::set<std::string_view> planned;
  for (const std::string& id : s.formats.planned) {
    const bool repeated = !planned.insert(id).second;
    if (id.empty() || id == format.product.extension || repeated)
      errors.push_back(fmt::format("formats.planned: «{}» порожній, повтор або власний формат", id));
  }
  const std::set<std::string_view> order(s.formats.order.begin(), s.formats.order.end());
  // Together the conditions make the order a permutation of the table's keys: no repeats, equal
  // counts, each table key found. Unlike check_order, this gives one message for either fault and
  // has no default to look up.
  const bool order_ok = order.size() == s.formats.order.size() && order.size() == s.formats.write.size() &&
                        std::all_of(s.formats.write.begin(), s.formats.write.end(),
                                    [&](const auto& entry) { return order.contains(entry.first); });
  if (!order_ok) errors.emplace_back("formats.order: не збігається з formats.write або має повтори");
  for (const auto& [id, write] : s.formats.write) check_write_format(id, write, s, format, errors);
  // Both ends: the level is a signed number in the record, and a negative one is no level.
  for (const auto& [id, mode] : s.modes) {
    if (mode.deflate_level < 0 || mode.deflate_level > 9)
      errors.push_back(fmt::format("modes.{}.deflate_level поза 0…9", id));
  }
}

// Step 9.
void check_helper_and_suggestions(const Defaults& s, Findings& errors) {
  const Foreign& foreign = s.foreign;
  if (foreign.write_rate.bytes == 0) errors.emplace_back("foreign.write_rate = 0");
  // Octal 07777 covers the nine read, write and execute bits plus setuid, setgid and sticky: 0644
  // passes, 010000 does not.
  if (foreign.file_mode > 07777 || foreign.dir_mode > 07777)
    errors.emplace_back("foreign.file_mode, dir_mode: лише біти прав 0o7777");
  if (s.junk.masks.empty() || contains(s.junk.masks, std::string()))
    errors.emplace_back("junk.masks: порожній список або маска");
  // The preset must have a real size. A zero preset is allowed in volumes.presets, where step 11
  // passes over it, but not as the one suggested here.
  const auto mail = s.volumes.presets.find(s.suggest.mail_preset);
  if (mail == s.volumes.presets.end() || mail->second.bytes == 0)
    errors.emplace_back("suggest.mail_preset: немає такого пресета або він нульовий");
  const auto removable = s.fs.find(s.suggest.fs_profile);
  if (removable == s.fs.end() || removable->second.max_file_size.bytes == 0)
    errors.emplace_back("suggest.fs_profile: немає такого профілю або він без межі");
  const auto named_in = [](const std::vector<units::Magic>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const units::Magic& magic) { return magic.name == name; });
  };
  for (const std::string& name : foreign.formats) {
    if (!named_in(foreign.magic, name) && !named_in(s.types.precompressed.magic, name))
      errors.push_back(fmt::format("foreign.formats: «{}» немає в types.precompressed.magic і foreign.magic", name));
  }
  if (s.extract.dir_rename_from == 0 || s.extract.dir_rename_from > s.names.rename_max)
    errors.emplace_back("extract.dir_rename_from поза 1…names.rename_max");
  const ExitCodes& x = s.cli.exit;
  // Equal codes collapse in the set: with failed and damaged both 2 it would hold 10 entries and
  // the test below would report it. A further exit code has to be added to this list and to the
  // 11.
  const std::set<std::uint8_t> codes = {x.ok,        x.partial,     x.usage,    x.failed,        x.wrong_password, x.damaged,
                                        x.cancelled, x.needs_newer, x.no_space, x.not_supported, x.declined};
  if (codes.size() < 11) errors.emplace_back("cli.exit: коди повторюються");
  if (s.cli.progress_ms == 0) errors.emplace_back("cli.progress_ms = 0");
}

void check_plain_name(std::string_view key, std::string_view value, Findings& errors) {
  if (!is_plain_name(value)) errors.push_back(fmt::format("{} «{}»: порожнє або з роздільником", key, value));
}

// The undo journal empties every folder inside its own folder when it starts: its names must
// stay one level inside the data folder.
void check_undo_names(const Defaults& s, Findings& errors) {
  const std::pair<std::string_view, const std::string&> names[] = {{"undo.dir_name", s.undo.dir_name},
                                                                    {"undo.journal_name", s.undo.journal_name},
                                                                    {"undo.stash_name", s.undo.stash_name}};
  for (const auto& [key, value] : names) {
    check_plain_name(key, value, errors);
    // is_plain_name lets both through, yet "." would name the containing folder itself and ".."
    // its parent, so clearing at start would reach beyond the journal's own folder.
    if (value == "." || value == "..") errors.push_back(fmt::format("{} «{}»: не може бути «.» чи «..»", key, value));
  }
}

// Nor may the undo folder be one that holds other state. In the portable layout the log,
// preview and update folders are its neighbours in one folder (and so are they on this system,
// where logs and data share one base), so the layout is not asked.
void check_undo_neighbours(const Defaults& s, Findings& errors) {
  const std::pair<std::string_view, const std::string&> neighbours[] = {{"log.dir_name", s.log.dir_name},
                                                                        {"app.preview_dir", s.app.preview_dir},
                                                                        {"update.dir", s.update.dir}};
  for (const auto& [key, value] : neighbours) {
    if (value == s.undo.dir_name)
      errors.push_back(fmt::format("undo.dir_name «{}» збігається з {}", s.undo.dir_name, key));
  }
}

// Step 10.
void check_file_names(const Defaults& s, Findings& errors) {
  check_undo_names(s, errors);
  check_plain_name("cli.settings_name", s.cli.settings_name, errors);
  check_undo_neighbours(s, errors);
  if (s.find_kdf_profile(s.keys.kdf_profile) == nullptr)
    errors.push_back(fmt::format("keys.kdf_profile «{}» не існує", s.keys.kdf_profile));
  if (s.keys.windows_target.find("{id}") == std::string::npos) errors.emplace_back("keys.windows_target без {id}");
  // The order matters: a loop further down picks keys.index_name and profile.user_file by their
  // positions 2 and 3, so a new entry belongs at the end.
  const std::pair<std::string_view, const std::string&> required[] = {{"keys.service", s.keys.service},
                                                                      {"keys.ad", s.keys.ad},
                                                                      {"keys.index_name", s.keys.index_name},
                                                                      {"profile.user_file", s.profile.user_file}};
  for (const auto& [key, value] : required) {
    if (value.empty()) errors.push_back(fmt::format("{} порожній", key));
  }
  // An empty value passes is_file_name, so it gets just the message of the loop above and not a
  // second one.
  for (const auto& [key, value] : {required[2], required[3]}) {
    if (!is_file_name(value)) errors.push_back(fmt::format("{}: лише імʼя файлу без «/»", key));
  }
  if (s.profile.user_max == 0 || s.profile.name_max == 0)
    errors.emplace_back("profile.user_max і profile.name_max мають бути > 0");
  if (s.history.max == 0 || s.history.ops.empty()) errors.emplace_back("history: max > 0 і непорожній ops");
}

// The list must start at 0, hold the default and rise strictly: {0, 1, 2, 5} with default 2
// passes, {0, 2, 2} fails at its last pair. The test for an empty list comes first because front()
// and back() need an element.
bool parity_presets_ok(const Defaults& s, const FormatConsts& format) {
  const auto& presets = s.volumes.parity_presets;
  if (presets.empty() || presets.front() != 0 || !contains(presets, s.volumes.parity_default)) return false;
  for (std::size_t i = 1; i < presets.size(); ++i)
    if (presets[i - 1] >= presets[i]) return false;
  // The list is known to rise by now, so its last value is the largest and one comparison bounds
  // them all.
  return presets.back() <= format.recovery.stripe_data_max;
}

// Step 11.
void check_volumes_types_names_log(const Defaults& s, const FormatConsts& format, Findings& errors) {
  if (s.volumes.name_width == 0) errors.emplace_back("volumes.name_width = 0");
  if (!parity_presets_ok(s, format))
    errors.emplace_back("volumes.parity_presets: з 0, за зростанням, з parity_default, у межах RS");
  const std::uint64_t least_block = s.limits.rec_block_size.min.bytes;
  // Presets of zero bytes are skipped; another must have room for at least one smallest recovery
  // block. With a minimum of 4096 bytes, a preset of 4095 is reported and one of 4096 is not.
  const bool small = std::any_of(s.volumes.presets.begin(), s.volumes.presets.end(), [&](const auto& preset) {
    return preset.second.bytes != 0 && preset.second.bytes < least_block;
  });
  if (small) errors.emplace_back("volumes.presets: том менший за мінімальний блок відновлення");
  if (s.threads.mem_budget_pct == 0 || s.threads.mem_budget_pct > 100)
    errors.emplace_back("threads.mem_budget_pct поза 1…100");
  check_ext_list("types.precompressed.extensions", s.types.precompressed.extensions, errors);
  check_ext_list("types.risky.extensions", s.types.risky.extensions, errors);
  check_ext_list("types.decoy.extensions", s.types.decoy.extensions, errors);
  const std::string& pattern = s.names.rename_pattern;
  // The three placeholders may come in whatever order: "{stem} ({n}){ext}" passes. Separators and
  // NUL are refused below so that the pattern itself adds no folder to the new name.
  const bool tokens = pattern.find("{stem}") != std::string::npos && pattern.find("{n}") != std::string::npos &&
                      pattern.find("{ext}") != std::string::npos;
  if (!tokens || pattern.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    errors.emplace_back("names.rename_pattern: потрібні {stem}, {n}, {ext}, без роздільників");
  if (s.names.rename_max == 0) errors.emplace_back("names.rename_max = 0");
  if (s.names.hidden_chars.empty()) errors.emplace_back("names.hidden_chars порожній");
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"log.dir_name", s.log.dir_name},
                                   std::pair<std::string_view, const std::string&>{"log.file_ext", s.log.file_ext}}) {
    if (!is_dot_free_name(value)) errors.push_back(fmt::format("{} «{}»: порожнє або з роздільником", key, value));
  }
}

void check_fs_profiles(const Defaults& s, Findings& errors) {
  if (!has_key(s.fs, "default")) errors.push_back(fmt::format("fs.{} відсутній", "default"));
  // One set serves all profiles, so a file system name belongs to a single profile; a repeat
  // within the same profile is reported with the same text.
  std::set<std::string_view> seen;
  for (const auto& [id, profile] : s.fs) {
    for (const std::string& name : profile.names) {
      if (text::lower(name) != name) errors.push_back(fmt::format("fs.{}: «{}» — малими літерами", id, name));
      if (!seen.insert(name).second) errors.push_back(fmt::format("fs.{}: «{}» уже є в іншому профілі", id, name));
    }
  }
}

// Step 16.
void check_closing(const Defaults& s, Findings& errors) {
  // Windows numbers its security zones from 0 to 4, so a higher minimum would match none of them.
  if (s.motw.min_zone > 4) errors.emplace_back("motw.min_zone > 4");
  if (s.salvage.name_prefix.empty() || s.salvage.name_width == 0)
    errors.emplace_back("salvage: порожній префікс або ширина");
  check_fs_profiles(s, errors);
  if (s.testing.cores == 0) errors.emplace_back("testing.cores = 0");
  const Foreign& foreign = s.foreign;
  if (foreign.time_max_secs == 0) errors.emplace_back("foreign.time_max_secs = 0");
  // With the mem_max test further down this keeps 0 < chunk < frame_max < mem_max. For a frame_max
  // of 1024 bytes the chunk may be 1 to 1023, and mem_max must be at least 1025.
  if (foreign.chunk.bytes == 0 || foreign.chunk.bytes >= foreign.frame_max.bytes)
    errors.emplace_back("foreign.chunk: від 1 до frame_max");
  if (foreign.codec_mem_percent == 0 || foreign.codec_mem_percent > 100)
    errors.emplace_back("foreign.codec_mem_percent: від 1 до 100");
  if (foreign.mem_max.bytes <= foreign.frame_max.bytes) errors.emplace_back("foreign.mem_max не більший за frame_max");
}

}  // namespace

// Appends to errors without clearing it, so a record has passed when the list has not grown, which
// need not mean that it is empty. The order of the calls is the order of the messages; no step
// hands a result to the next, so a new one can go in wherever its messages should appear.
void Defaults::validate(const format::FormatConsts& format, std::vector<std::string>& errors) const {
  check_open_with_types(*this, format, errors);
  check_modes(*this, errors);
  check_chunk_sizes(*this, errors);
  check_compress(*this, errors);
  check_keys_and_suites(*this, format, errors);
  check_padding_and_recovery(*this, format, errors);
  check_volumes_and_profiles(*this, errors);
  check_formats(*this, format, errors);
  check_helper_and_suggestions(*this, errors);
  check_file_names(*this, errors);
  check_volumes_types_names_log(*this, format, errors);
  check_app_side(*this, errors);
  check_closing(*this, errors);
}

}  // namespace registry::defaults
