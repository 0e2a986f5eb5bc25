/*
 * Turns the text of the format table into checked, read-only constants. FormatConsts::parse drives
 * it: Raw::read yields the raw table, the check functions and build_layout add their complaints to
 * one shared Findings, and only if that stays empty are the remaining values moved into the
 * result. A text that cannot be read ends the work at once, whereas the checks run to the end, so
 * one run reports all their findings. The order of the calls in parse is the order of the
 * findings. Lookups by name and by feature mask serve the finished constants.
 */
#include "registry/format/consts.hpp"

#include "registry/identifier.hpp"
#include "registry/units.hpp"
#include "sys/checked.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <utility>

namespace registry::format {
namespace {

constexpr std::string_view kFile = "format.toml";

// The checks never stop at the first fault: each failed check adds one finding, in check order.
class Findings {
 public:
  template <class... Args>
  void add(fmt::format_string<Args...> text, Args&&... args) {
    list_.push_back(fmt::format(text, std::forward<Args>(args)...));
  }
  [[nodiscard]] bool empty() const { return list_.empty(); }
  // Moves the list out, so it is called last, once no more findings will be added.
  [[nodiscard]] std::vector<std::string> take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

// Compared by hand rather than with std::isdigit, so neither the locale nor a negative char value
// matters.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// File and program names: lower-case ASCII letters, digits and the hyphen.
bool is_file_name_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-';
  });
}

// Upper-case ASCII letters and digits, at least one; a brace cannot pass, so an accepted tag never
// brings a placeholder into the texts it is put in.
bool is_tag_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || is_ascii_digit(c);
  });
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; callers must test for that
// before they use the value.
int hex_digit(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional "+", then hexadecimal digits in either case, up to 2^64-1.
std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
  // Only one sign is taken off: "+1F" gives 31, while "++1F" fails at the second plus and "+"
  // alone at the empty check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    // Sixteen F digits still fit; a seventeenth overflows here and the text is refused instead of
    // wrapping. Leading zeros cost nothing, since 0 times 16 stays 0.
    auto shifted = sys::checked::mul<std::uint64_t>(value, 16);
    if (!shifted) return std::nullopt;
    auto next = sys::checked::add<std::uint64_t>(*shifted, static_cast<std::uint64_t>(digit));
    if (!next) return std::nullopt;
    value = *next;
  }
  return value;
}

// Searching resumes behind the inserted tag, so a tag that itself contains "{tag}" cannot loop for
// ever. That matters because parse goes on with the tag even after its own check has failed.
std::string replace_tag(std::string text, std::string_view tag) {
  static constexpr std::string_view kPlaceholder = "{tag}";
  for (auto at = text.find(kPlaceholder); at != std::string::npos;
       at = text.find(kPlaceholder, at + tag.size())) {
    text.replace(at, kPlaceholder.size(), tag);
  }
  return text;
}

// ---- checks shared by many lists ----------------------------------------------------------

struct Row {
  std::uint64_t id;
  std::string_view name;
};

// Widens the number that `id_of` picks to 64 bits, so lists with ids of different widths share one
// check.
template <class T, class IdOf>
std::vector<Row> rows_of(const std::vector<T>& list, IdOf id_of) {
  std::vector<Row> rows;
  rows.reserve(list.size());
  for (const auto& item : list) rows.push_back({static_cast<std::uint64_t>(id_of(item)), item.name});
  return rows;
}

template <class T>
std::vector<Row> rows_by_id(const std::vector<T>& list) {
  return rows_of(list, [](const T& item) { return item.id; });
}

// For lists numbered by bit position; check_list then reports a repeated bit as a repeated id.
template <class T>
std::vector<Row> rows_by_bit(const std::vector<T>& list) {
  return rows_of(list, [](const T& item) { return item.bit; });
}

// Ids and names of a list do not repeat, and the names are identifiers. Each row is tested
// three times, independently, so one bad row can give several findings.
void check_list(Findings& findings, std::string_view label, const std::vector<Row>& rows) {
  std::set<std::uint64_t> ids;
  std::set<std::string_view> names;
  for (const auto& row : rows) {
    // insert() yields false in `second` when the value was already there, so the first holder of
    // an id passes and the later ones are reported.
    if (!ids.insert(row.id).second) findings.add("{}: id {} повторюється", label, row.id);
    if (!names.insert(row.name).second) findings.add("{}: імʼя «{}» повторюється", label, row.name);
    if (!is_identifier(row.name)) findings.add("{}: «{}» — не ідентифікатор", label, row.name);
  }
}

// Tag ids ascend strictly (which also keeps them unique) and tag names do not repeat.
void check_tag_order(Findings& findings, std::string_view label, const std::vector<Tag>& tags) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // Compares with the direct predecessor only: for 1, 5, 3, 4 just the 3 is reported, since 4 is
    // again greater than 3.
    if (i > 0 && tags[i].id <= tags[i - 1].id)
      findings.add("{}: тег 0x{:02X} не за зростанням", label, tags[i].id);
    if (!names.insert(tags[i].name).second)
      findings.add("{}: імʼя «{}» повторюється", label, tags[i].name);
  }
}

// The two checks overlap: a repeated name is reported by both, and so is an id equal to the one
// before it. For 1, 5, 3, 5 the second 5 passes the order check, and check_list catches it.
void check_tags(Findings& findings, std::string_view label, const std::vector<Tag>& tags) {
  check_tag_order(findings, label, tags);
  check_list(findings, label, rows_by_id(tags));
}

// A view of the same characters without a copy; the text must outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lays the fields out one after another. A layout with a magic must begin with a `magic`
// field exactly as long as the magic, so readers can recognise the record by its first bytes.
Layout build_layout(Findings& findings, std::string_view label,
                    std::optional<std::string_view> magic_text, const std::vector<RawField>& fields,
                    std::string_view tag) {
  Layout layout;
  // Keeps a magic that could not be decoded from being reported a second time by the comparison
  // with the `magic` field below.
  bool magic_decoded = false;
  if (magic_text) {
    auto magic = units::parse_hex(*magic_text, as_bytes(tag));
    if (magic) {
      layout.magic = std::move(*magic);
      magic_decoded = true;
    } else {
      findings.add("{}.magic: {}", label, magic.error());
    }
  }
  std::set<std::string_view> names;
  std::uint64_t offset = 0;
  bool offset_overflowed = false;
  for (const auto& raw : fields) {
    if (raw.size == 0) findings.add("{}.{}: нульовий розмір", label, raw.name);
    if (!names.insert(raw.name).second) findings.add("{}.{}: поле повторюється", label, raw.name);
    // The offset is the sum of the sizes before it: sizes 8, 4 and 2 give offsets 0, 8 and 12 and
    // a length of 14.
    layout.fields.push_back(Field{raw.name, offset, raw.size});
    auto next = sys::checked::add(offset, raw.size);
    // Wrapped offsets would describe a record that cannot exist yet pass every other check.
    if (!next && !offset_overflowed) {
      findings.add("{}.{}: розмір запису перевищує u64", label, raw.name);
      offset_overflowed = true;
    }
    // After an overflow the offset stays at the largest value, so later fields overflow again; the
    // flag keeps that to one finding.
    offset = next.value_or(std::numeric_limits<std::uint64_t>::max());
  }
  layout.len = offset;
  if (magic_decoded) {
    const Field* field = layout.field("magic");
    if (field == nullptr || field->offset != 0 || field->size != layout.magic->size())
      findings.add("{}: сигнатура не збігається з полем magic на зсуві 0", label);
  }
  return layout;
}

// value & (value - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4. Zero would also give
// 0 and is therefore excluded first.
bool is_power_of_two(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// ---- the checks, in the order their findings are reported -------------------------------

void check_product(Findings& findings, const Raw& raw) {
  // The display name may hold any characters as long as something is left after trimming; the
  // names below end up in file names and follow the strict rule.
  if (units::trim(raw.product.name).empty()) findings.add("product.name порожнє");
  const std::pair<std::string_view, const std::string*> names[] = {
      {"product.extension", &raw.product.extension},
      {"product.cli_name", &raw.product.cli_name},
      {"product.foreign_name", &raw.product.foreign_name},
      {"product.app_name", &raw.product.app_name},
      {"parity.extension", &raw.parity.extension},
  };
  for (const auto& [key, value] : names)
    if (!is_file_name_word(*value)) findings.add("{} «{}»: лише a–z, 0–9 і «-»", key, *value);
}

void check_features(Findings& findings, const std::vector<Feature>& features) {
  std::set<std::uint32_t> bits;
  for (const auto& feature : features) {
    // supported_features shifts a 64-bit 1 by this number, and a shift by 64 or more is undefined.
    if (feature.bit >= 64) findings.add("features.{}: біт ≥ 64", feature.name);
    if (!bits.insert(feature.bit).second)
      findings.add("features.{}: біт {} повторюється", feature.name, feature.bit);
  }
  // Looks at the bits once more beside the names, so a repeated bit yields two findings.
  check_list(findings, "features", rows_by_bit(features));
}

void check_codec_features(Findings& findings, const Raw& raw) {
  for (const auto& codec : raw.codecs) {
    // A codec that names no feature needs no check; one that does must name an entry of the
    // features list exactly.
    if (!codec.feature) continue;
    const bool known = std::any_of(raw.features.begin(), raw.features.end(),
                                   [&](const Feature& f) { return f.name == *codec.feature; });
    if (!known) findings.add("codecs.{}: невідома функція «{}»", codec.name, *codec.feature);
  }
}

// Only the values receive the tag; the keys stay as they are, so lookups by key work the same
// before and after.
std::map<std::string, std::string> with_tag(const std::map<std::string, std::string>& map,
                                            std::string_view tag) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : map) out.emplace(key, replace_tag(value, tag));
  return out;
}

void check_map_entries(Findings& findings, const std::map<std::string, std::string>& map) {
  for (const auto& [key, value] : map) {
    if (!is_identifier(key)) findings.add("«{}» — не ідентифікатор", key);
    // Runs on texts that already went through with_tag, so a "{" still present means a placeholder
    // other than "{tag}", such as "{tga}", which would otherwise end up in the constants as plain
    // text.
    if (value.empty() || value.find('{') != std::string::npos)
      findings.add("{}: порожній рядок або невідома підстановка", key);
  }
}

void check_subkeys(Findings& findings, const std::vector<Subkey>& subkeys,
                   const std::map<std::string, std::string>& kdf_contexts) {
  std::set<std::string_view> names;
  for (const auto& subkey : subkeys) {
    if (!names.insert(subkey.name).second) findings.add("subkeys.{}: повторюється", subkey.name);
    // Several subkeys may share one context, and a context that no subkey uses is accepted.
    if (!kdf_contexts.contains(subkey.context))
      findings.add("subkeys.{}: немає kdf_contexts.{}", subkey.name, subkey.context);
  }
}

void check_hidden(Findings& findings, const Raw& raw, const Layout& slot_fields) {
  const auto& crypto = raw.crypto;
  // A sealed slot is its nonce, its plain content and the authentication tag.
  auto sealed_len = sys::checked::add(crypto.nonce_len, slot_fields.len);
  if (sealed_len) sealed_len = sys::checked::add(*sealed_len, crypto.tag_len);
  std::set<std::string_view> names;
  std::set<std::uint8_t> ids;
  for (const auto& profile : raw.hidden.profiles) {
    if (!names.insert(profile.name).second)
      findings.add("hidden.profiles.{}: повторюється", profile.name);
    if (!ids.insert(profile.id).second)
      findings.add("hidden.profiles.{}: id {} повторюється", profile.name, unsigned{profile.id});
    if (profile.slots == 0) findings.add("hidden.profiles.{}: slots = 0", profile.name);
    // The stated length must match exactly: a nonce of 24, content of 40 and a tag of 16 bytes
    // call for slot_len 80.
    if (sealed_len != profile.slot_len)
      findings.add("hidden.profiles.{}: slot_len {} ≠ nonce + вміст {} + тег", profile.name,
                   profile.slot_len, slot_fields.len);
  }
  if (raw.hidden.profiles.empty()) findings.add("hidden.profiles порожній");
  // The slot content must have a field named "fmk" of exactly the length given in the crypto
  // section; a missing field and a wrong size give the same finding.
  const Field* fmk = slot_fields.field("fmk");
  if (fmk == nullptr || fmk->size != crypto.fmk_len)
    findings.add("hidden.slot_fields.fmk ≠ crypto.fmk_len");
}

void check_recovery(Findings& findings, const Raw& raw) {
  const auto& recovery = raw.recovery;
  if (!is_power_of_two(recovery.block_align)) findings.add("recovery.block_align — не степінь двійки");
  // Equal limits are refused too, so a stripe filled to its data limit still has room below its
  // total limit.
  if (recovery.stripe_data_max >= recovery.stripe_total_max)
    findings.add("recovery.stripe_data_max ≥ stripe_total_max");
  if (raw.parity.extension == raw.product.extension)
    findings.add("parity.extension збігається з product.extension");
  const std::uint64_t block = raw.crypto.stream_block_len;
  // The test for zero comes first because a remainder by zero is undefined. An alignment of 4096
  // fits a block of 1024 but not one of 1000.
  if (block == 0 || recovery.block_align % block != 0)
    findings.add("recovery.block_align не кратне crypto.stream_block_len");
}

void check_ipc(Findings& findings, const Ipc& ipc) {
  if (ipc.version == 0) findings.add("ipc.version = 0");
  check_tags(findings, "ipc.frames", ipc.frames);
  // Each group is checked by itself, so the same tag id may stand in two of them, for instance in
  // hello and in done.
  const std::pair<std::string_view, const std::vector<Tag>*> groups[] = {
      {"ipc.hello", &ipc.hello},         {"ipc.request", &ipc.request}, {"ipc.entry", &ipc.entry},
      {"ipc.entry_end", &ipc.entry_end}, {"ipc.error", &ipc.error},     {"ipc.done", &ipc.done},
  };
  for (const auto& [label, tags] : groups) check_tags(findings, label, *tags);
  // These lists need unique ids and proper names but no ascending order; that rule holds for tags
  // alone.
  check_list(findings, "ipc.ops", rows_by_id(ipc.ops));
  check_list(findings, "ipc.kinds", rows_by_id(ipc.kinds));
  check_list(findings, "ipc.errors", rows_by_id(ipc.errors));
}

}  // namespace

// The pointer leads into `fields` and is valid only while the layout lives and the list is
// unchanged; nullptr means no such field. With a repeated name the first field wins.
const Field* Layout::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

// Returns a pointer into this object's own list, so the caller must keep the constants alive while
// using it, and must expect nullptr for an unknown name. codec() works the same way.
const HiddenProfile* FormatConsts::hidden_profile(std::string_view name) const {
  for (const auto& profile : hidden_profiles)
    if (profile.name == name) return &profile;
  return nullptr;
}

const Codec* FormatConsts::codec(std::string_view name) const {
  for (const auto& c : codecs)
    if (c.name == name) return &c;
  return nullptr;
}

std::uint64_t FormatConsts::supported_features(FeatureMask mask) const {
  std::uint64_t bits = 0;
  // Takes features of the wanted mask whose status is v1; bits 0 and 3 give 1 + 8 = 9. The 1 is 64
  // bits wide because shifting a plain int could not reach the upper bits.
  for (const auto& feature : features)
    if (feature.mask == mask && feature.status == Status::v1) bits |= std::uint64_t{1} << feature.bit;
  return bits;
}

sys::Result<SharedFormatConsts, RegistryError> FormatConsts::parse(std::string_view text) {
  auto read = Raw::read(text);
  if (!read) return sys::fail(RegistryError::toml(std::string(kFile), read.error().display()));
  // A reference, so the moves at the end take the values out of the table just read without
  // copying them.
  Raw& raw = *read;

  Findings findings;
  FormatConsts out;
  // Set first because the layouts and the texts below are built with it.
  out.tag = raw.format.tag;
  if (!is_tag_text(out.tag)) findings.add("format.tag «{}»: лише A–Z і 0–9", out.tag);
  const auto index_id = parse_hex_u64(raw.format.index_id);
  if (!index_id) findings.add("format.index_id «{}»: не шістнадцяткове u64", raw.format.index_id);
  check_product(findings, raw);
  check_features(findings, raw.features);

  out.prologue = build_layout(findings, "prologue", raw.prologue.magic, raw.prologue.fields, out.tag);
  out.end = build_layout(findings, "end", raw.end.magic, raw.end.fields, out.tag);
  out.voltail = build_layout(findings, "voltail", raw.voltail.magic, raw.voltail.fields, out.tag);
  out.parity = build_layout(findings, "parity", raw.parity.magic, raw.parity.fields, out.tag);
  // Hidden slots carry no magic, so the layout gets none and the comparison with a `magic` field
  // is left out.
  out.hidden_slot_fields =
      build_layout(findings, "hidden.slot_fields", std::nullopt, raw.hidden.slot_fields, out.tag);

  auto zstd_magic = units::parse_hex(raw.zstd.frame_magic, std::nullopt);
  if (!zstd_magic) findings.add("zstd.frame_magic: {}", zstd_magic.error());

  check_tags(findings, "header", raw.header.tags);
  check_tags(findings, "slot", raw.slot.tags);
  check_tags(findings, "index_header", raw.index_header.tags);
  check_tags(findings, "entry", raw.entry.tags);
  check_tags(findings, "trailer", raw.trailer.tags);
  check_tags(findings, "recovery", raw.recovery.tags);
  check_tags(findings, "parity", raw.parity.tags);

  check_list(findings, "crypto.suites", rows_by_id(raw.crypto.suites));
  check_list(findings, "entry.kinds", rows_by_id(raw.entry.kinds));
  check_list(findings, "entry.name_forms", rows_by_id(raw.entry.name_forms));
  check_list(findings, "entry.acl_platforms", rows_by_id(raw.entry.acl_platforms));
  check_list(findings, "trailer.signature_algs", rows_by_id(raw.trailer.signature_algs));
  check_list(findings, "recovery.rs_variants", rows_by_id(raw.recovery.rs_variants));
  check_list(findings, "slot.types", rows_by_id(raw.slot.types));
  check_list(findings, "codecs", rows_by_id(raw.codecs));
  check_list(findings, "voltail.flags", rows_by_bit(raw.voltail.flags));
  check_codec_features(findings, raw);

  // The tag is filled in before the entries are checked; otherwise every "{tag}" would count as an
  // unknown placeholder.
  out.kdf_contexts = with_tag(raw.kdf_contexts, out.tag);
  out.ad = with_tag(raw.ad, out.tag);
  check_map_entries(findings, out.kdf_contexts);
  check_map_entries(findings, out.ad);
  check_subkeys(findings, raw.subkeys, out.kdf_contexts);

  // The shorter nonce must be at least one byte and strictly shorter than nonce_len: with
  // nonce_len 24, the values 1 to 23 pass.
  if (raw.crypto.gcm_nonce_len == 0 || raw.crypto.gcm_nonce_len >= raw.crypto.nonce_len)
    findings.add("crypto.gcm_nonce_len поза 1…nonce_len");
  // Needs the slot layout built above, whose length goes into the expected size of a sealed slot.
  check_hidden(findings, raw, out.hidden_slot_fields);
  check_recovery(findings, raw);
  check_ipc(findings, raw.ipc);

  // Past this line index_id and zstd_magic hold values, because a failure of either has added a
  // finding; the dereferences below rely on that. On failure the partly filled `out` is dropped.
  if (!findings.empty()) return sys::fail(RegistryError::invalid(std::string(kFile), findings.take()));

  // The moves empty the raw table, so a new check that reads `raw` belongs above the return, not
  // among these lines.
  out.product = std::move(raw.product);
  out.major = raw.format.major;
  out.minor = raw.format.minor;
  out.varint_max_len = raw.format.varint_max_len;
  out.index_id = *index_id;
  out.crypto = std::move(raw.crypto);
  out.features = std::move(raw.features);
  out.header = std::move(raw.header.tags);
  out.subkeys = std::move(raw.subkeys);
  out.slot = std::move(raw.slot);
  out.hidden_profiles = std::move(raw.hidden.profiles);
  out.codecs = std::move(raw.codecs);
  out.zstd_frame_magic = std::move(*zstd_magic);
  out.index_header = std::move(raw.index_header.tags);
  out.entry = std::move(raw.entry);
  out.trailer = std::move(raw.trailer);
  out.voltail_flags = std::move(raw.voltail.flags);
  out.recovery = std::move(raw.recovery);
  out.parity_extension = std::move(raw.parity.extension);
  out.parity_tags = std::move(raw.parity.tags);
  out.ipc = std::move(raw.ipc);
  // Holders share one object, and the pointer to const keeps them from changing it for each other.
  return std::make_shared<const FormatConsts>(std::move(out));
}

}  // namespace registry::format
