/*
 * Turns a table of cryptographic parameters into a Suite, after checking it against the sizes and
 * versions that the primitives really have. Suite::create starts libsodium and hands the table to
 * SuiteBuilder, whose checks add their complaints to one shared list and store accepted values in
 * one half-built Suite. Any complaint means that no Suite comes out, only a single Registry error
 * with all the messages joined. A finished Suite looks suites up by id, makes copies of itself
 * with another active suite, and draws random identifiers and nonces of the checked lengths.
 */
#include "core-crypto/suite.hpp"

#include "core-crypto/evp.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include <blake3.h>
#include <fmt/format.h>
#include <sodium/crypto_aead_aes256gcm.h>
#include <sodium/crypto_stream_xchacha20.h>

#include "core-crypto/sodium.hpp"

namespace core_crypto::suite {

// Gives the spelling used in the type mismatch messages of tlv_row. Only Fixed shows its size, as
// in Fixed(32).
std::string TlvType::debug() const {
  switch (base) {
    case Base::U8: return "U8";
    case Base::U16: return "U16";
    case Base::U32: return "U32";
    case Base::U64: return "U64";
    case Base::I64: return "I64";
    case Base::Varint: return "Varint";
    case Base::Bytes: return "Bytes";
    case Base::Fixed: return fmt::format("Fixed({})", size);
  }
  // Reached for a base value that no case above names; the switch alone would leave the function
  // without a return value.
  return "?";
}

namespace {

constexpr std::string_view kXChaChaName = "xchacha20poly1305_blake3_argon2id";
constexpr std::string_view kAesName = "aes256gcm_blake3_argon2id";
constexpr std::string_view kNoneName = "none";
constexpr std::uint32_t kArgon2Version = 0x13;  // the version libsodium's Argon2id implements
constexpr std::uint64_t kU16Max = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kCommitLength = 32;
// Equals 32 + 16, the fmk_len and tag_len that check_sizes demands.
constexpr std::size_t kWrappedFmkLength = 48;

// The portable AES-256-GCM implementation's own constants, as the library reports them; 0 when
// the system has no such library.
std::uint64_t portable_key_len() {
  const evp::Library* lib = evp::library();
  return lib == nullptr ? 0 : static_cast<std::uint64_t>(lib->cipher_key_length(lib->aes_256_gcm()));
}
std::uint64_t portable_nonce_len() {
  const evp::Library* lib = evp::library();
  return lib == nullptr ? 0 : static_cast<std::uint64_t>(lib->cipher_iv_length(lib->aes_256_gcm()));
}

// Returns a pointer into `tags`, valid while that vector is unchanged, or null when the name is
// missing. Of several tags with one name the first counts.
const TagDef* find_tag(const std::vector<TagDef>& tags, std::string_view name) {
  const auto found = std::find_if(tags.begin(), tags.end(), [name](const TagDef& tag) { return tag.name == name; });
  return found == tags.end() ? nullptr : &*found;
}

const FieldDef* find_field(const std::vector<FieldDef>& fields, std::string_view name) {
  const auto found =
      std::find_if(fields.begin(), fields.end(), [name](const FieldDef& field) { return field.name == name; });
  return found == fields.end() ? nullptr : &*found;
}

// The twelve fields of a hidden slot with the sizes this version reads and writes.
struct HiddenFieldSpec {
  std::string_view name;
  std::size_t size;
  // Says which member of the layout receives this field's position, so check_hidden_fields can
  // fill them all in one loop.
  HiddenLayout::Place HiddenLayout::*place;
};
// The sizes add up to 132 bytes. A "reserved" field is accepted as well but has no row here, so
// its size is left to the table.
constexpr std::array<HiddenFieldSpec, 12> kHiddenFields = {{
    {"major", 2, &HiddenLayout::major},
    {"minor", 2, &HiddenLayout::minor},
    {"required_features", 8, &HiddenLayout::required_features},
    {"fmk", 32, &HiddenLayout::fmk},
    {"header_off", 8, &HiddenLayout::header_off},
    {"header_len", 4, &HiddenLayout::header_len},
    {"header_nonce", 24, &HiddenLayout::header_nonce},
    {"trailer_off", 8, &HiddenLayout::trailer_off},
    {"trailer_len", 4, &HiddenLayout::trailer_len},
    {"trailer_nonce", 24, &HiddenLayout::trailer_nonce},
    {"recovery_off", 8, &HiddenLayout::recovery_off},
    {"recovery_len", 8, &HiddenLayout::recovery_len},
}};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// Runs the consistency checks in their fixed order, collecting every problem, and gathers the
// values the Suite keeps on the way.
class SuiteBuilder {
 public:
  SuiteBuilder(const SuiteTable& table, AesPath aes) : table_(table), aes_(aes) {}

  // The order of the calls matters beyond the order of the messages: check_write_suite searches
  // the suites that check_suites accepted, and check_hidden_profiles uses the total and the
  // completeness flag left by check_hidden_fields.
  Result<Suite> build() {
    check_sizes();
    check_argon2_version();
    check_tlv_types();
    check_nonce_split();
    check_associated_data();
    check_subkey_contexts();
    check_further_contexts();
    check_suites();
    check_write_suite();
    check_slot_types();
    check_hidden_fields();
    check_hidden_profiles();
    check_kdf_profiles();
    // The checks may have filled part of suite_ by now; returning the error here keeps that
    // partial result from getting out.
    if (!problems_.empty()) {
      return sys::fail(CryptoError{error::Registry{fmt::format("{}", fmt::join(problems_, "; "))}});
    }
    // Copied only once the table has passed, so some of these are fixed by now: entry_nonce_len
    // and salt_len can only be 16.
    suite_.hidden_profiles_ = table_.hidden_profiles;
    suite_.stream_block_len_ = table_.stream_block_len;
    suite_.archive_id_len_ = table_.archive_id_len;
    suite_.entry_nonce_len_ = table_.entry_nonce_len;
    suite_.salt_len_ = table_.salt_len;
    suite_.slots_max_ = table_.slots_max;
    suite_.kdf_mem_max_kib_ = table_.kdf_mem_max_kib;
    suite_.kdf_t_max_ = table_.kdf_t_max;
    suite_.format_major_ = table_.format_major;
    // suite_ is a member, so a plain return would copy it. The move leaves the builder spent,
    // which is why build() is to be called once.
    return std::move(suite_);
  }

 private:
  // Records a message and lets the checks go on, so one run reports all it can find. The format
  // string is checked against its arguments at compile time.
  template <class... Args>
  void problem(fmt::format_string<Args...> format, Args&&... args) {
    problems_.push_back(fmt::format(format, std::forward<Args>(args)...));
  }

  // A row is silent when the sizes agree. A key_len of 16 would give "crypto.key_len = 16,
  // примітив — 32".
  void size_row(std::string_view label, std::uint64_t value, std::uint64_t needed) {
    if (value != needed) problem("{} = {}, примітив — {}", label, value, needed);
  }

  void check_sizes() {
    const auto& t = table_;
    size_row("crypto.key_len", t.key_len, 32);
    size_row("crypto.nonce_len", t.nonce_len, 24);
    size_row("crypto.tag_len", t.tag_len, 16);
    size_row("crypto.hash_len", t.hash_len, 32);
    size_row("crypto.fmk_len", t.fmk_len, 32);
    size_row("crypto.salt_len", t.salt_len, 16);
    // Saturating: an absurd table value must still give a message, not wrap around.
    const std::uint64_t with_counter =
        t.entry_nonce_len > std::numeric_limits<std::uint64_t>::max() - 8 ? std::numeric_limits<std::uint64_t>::max()
                                                                          : t.entry_nonce_len + 8;
    // The entry nonce and a 64-bit counter must fill the 24-byte nonce exactly, so 16 is the one
    // length that passes: 16 + 8 = 24.
    size_row("crypto.entry_nonce_len + u64", with_counter, 24);
    // This row and some of those below test constants of the linked libraries and not the table,
    // so a library with other sizes is reported in the same list.
    size_row("потік XChaCha20: ключ", crypto_stream_xchacha20_KEYBYTES, 32);
    size_row("потік XChaCha20: nonce", crypto_stream_xchacha20_NONCEBYTES, 24);
    size_row("вихід BLAKE3 derive_key", BLAKE3_OUT_LEN, 32);
    size_row("crypto.gcm_nonce_len", t.gcm_nonce_len, 12);
    size_row("AES-256-GCM: ключ", crypto_aead_aes256gcm_KEYBYTES, 32);
    size_row("AES-256-GCM: тег", crypto_aead_aes256gcm_ABYTES, 16);
    // The portable library is asked only when its path can be taken: loading it costs a start.
    if (aes_ == AesPath::Portable || !sodium::aes_gcm_hardware_available()) {
      // When the library cannot be had, both functions return 0, so its absence shows up as two
      // failed rows and needs no separate check.
      size_row("OpenSSL AES-256-GCM: ключ", portable_key_len(), 32);
      size_row("OpenSSL AES-256-GCM: nonce", portable_nonce_len(), 12);
    }
    size_row("OpenSSL AES-256-GCM: тег", sodium::GcmContext::kTagLength, 16);
  }

  void check_argon2_version() {
    if (table_.argon2_version != kArgon2Version) {
      problem("crypto.argon2_version = 0x{:X}, libsodium — 0x{:X}", table_.argon2_version, kArgon2Version);
    }
  }

  // Separates a missing tag from one of the wrong type: the first prints as None, the second as,
  // say, "slot.slot_type: тип Some(U32), очікується U16".
  void tlv_row(std::string_view table_name, const std::vector<TagDef>& tags, std::string_view field, TlvType needed) {
    const TagDef* tag = find_tag(tags, field);
    if (tag != nullptr && tag->type == needed) return;
    const std::string found = tag == nullptr ? "None" : fmt::format("Some({})", tag->type.debug());
    problem("{}.{}: тип {}, очікується {}", table_name, field, found, needed.debug());
  }

  void check_tlv_types() {
    // The expected size comes from the table itself, so this row makes the tag's type agree with
    // archive_id_len. The other rows hold the table to sizes set in code.
    tlv_row("header", table_.header_tags, "archive_id", TlvType::fixed(table_.archive_id_len));
    tlv_row("header", table_.header_tags, "key_commit", TlvType::fixed(kCommitLength));
    tlv_row("slot", table_.slot_tags, "slot_type", {TlvType::Base::U16, 0});
    tlv_row("slot", table_.slot_tags, "wrap_nonce", TlvType::fixed(aead::kNonceLength));
    tlv_row("slot", table_.slot_tags, "wrapped_fmk", TlvType::fixed(kWrappedFmkLength));
  }

  void check_nonce_split() {
    // The AES keystream puts a 64-bit block counter into the GCM nonce.
    if (table_.gcm_nonce_len <= 7) problem("crypto.gcm_nonce_len менше за u64 лічильника потоку");
    // The nonce bytes that feed the one-time AES key must all come from the entry nonce, so
    // that every chunk of an entry shares that key.
    const std::uint64_t prefix = table_.nonce_len > table_.gcm_nonce_len ? table_.nonce_len - table_.gcm_nonce_len : 0;
    // With lengths of 24 and 12 the prefix is 12 bytes, which a 16-byte entry nonce covers. A
    // gcm_nonce_len above nonce_len counts as a prefix of 0, since the unsigned difference would
    // wrap to a huge number.
    if (prefix > table_.entry_nonce_len) problem("crypto: префікс підключа GCM довший за entry_nonce");
    if (table_.stream_block_len == 0) problem("crypto.stream_block_len = 0");
  }

  // Pairs each key of the table's `ad` map with the member that keeps its bytes.
  void check_associated_data() {
    const std::array<std::pair<std::string_view, std::vector<std::uint8_t> AdStrings::*>, 7> keys = {{
        {"seal", &AdStrings::seal},
        {"slot", &AdStrings::slot},
        {"hide", &AdStrings::hide},
        {"header", &AdStrings::header},
        {"trailer", &AdStrings::trailer},
        {"data", &AdStrings::data},
        {"recovery", &AdStrings::recovery},
    }};
    for (const auto& [key, member] : keys) {
      const auto found = table_.ad.find(std::string(key));
      if (found == table_.ad.end()) {
        problem("немає ad.{}", key);
        // Stops at the first missing key, so this check adds one message at most; the context
        // checks below go on to the next name.
        return;
      }
      suite_.ad_.*member = bytes_of(found->second);
    }
  }

  void check_subkey_contexts() {
    // A context is found in two steps: the subkey's name gives a key into kdf_contexts, and that
    // entry gives the string to keep.
    std::map<std::string, std::string> by_name;
    for (const auto& subkey : table_.subkeys) by_name[subkey.name] = subkey.context;  // a later entry wins
    const std::array<std::pair<std::string_view, std::string Contexts::*>, 5> names = {{
        {"DK", &Contexts::dk},
        {"MK", &Contexts::mk},
        {"RK", &Contexts::rk},
        {"PK", &Contexts::pk},
        {"commit", &Contexts::commit},
    }};
    for (const auto& [name, member] : names) {
      const auto subkey = by_name.find(std::string(name));
      // A missing subkey is mapped to end() as well, so both ways to fail meet in the one test
      // below and share its message.
      const auto context =
          subkey == by_name.end() ? table_.kdf_contexts.end() : table_.kdf_contexts.find(subkey->second);
      if (context == table_.kdf_contexts.end()) {
        problem("немає підключа {} або його контексту", name);
        continue;
      }
      suite_.contexts_.*member = context->second;
    }
  }

  // These three are looked up in kdf_contexts directly by key, without a subkey entry in between.
  void check_further_contexts() {
    const std::array<std::pair<std::string_view, std::string Contexts::*>, 3> keys = {{
        {"hidden_slot", &Contexts::hidden_slot},
        {"gcm_subkey", &Contexts::gcm_subkey},
        {"gcm_stream", &Contexts::gcm_stream},
    }};
    for (const auto& [key, member] : keys) {
      const auto context = table_.kdf_contexts.find(std::string(key));
      if (context == table_.kdf_contexts.end()) {
        problem("немає kdf_contexts.{}", key);
        continue;
      }
      suite_.contexts_.*member = context->second;
    }
  }

  void check_suites() {
    const bool aes_hardware = sodium::aes_gcm_hardware_available();
    // The hardware path needs both a capable processor and a caller who did not ask for the
    // portable one; in every other case AES suites get the portable kind.
    const SuiteKind aes_kind =
        aes_hardware && aes_ != AesPath::Portable ? SuiteKind::AesSodium : SuiteKind::AesPortable;
    for (const auto& entry : table_.suites) {
      // Passed over without a complaint, but also never stored: naming it as write_suite fails,
      // and find_suite returns null for its id.
      if (entry.name == kNoneName) continue;
      const bool known = entry.name == kXChaChaName || entry.name == kAesName;
      if (!known) problem("crypto.suites.{}: набір не реалізовано", entry.name);
      // Checked for unknown suites too, so one entry can draw two messages. Past this point the
      // cast to 16 bits loses nothing.
      if (entry.id > kU16Max) {
        problem("crypto.suites.{}: id поза u16", entry.name);
        continue;
      }
      if (!known) continue;
      suite_.suites_.push_back({entry.name, static_cast<std::uint16_t>(entry.id),
                                entry.name == kXChaChaName ? SuiteKind::XChaCha : aes_kind});
    }
  }

  void check_write_suite() {
    const auto& suites = suite_.suites_;
    // Searches the accepted suites and not the table, so a write suite that check_suites turned
    // down for its id is reported here a second time.
    const auto found = std::find_if(suites.begin(), suites.end(),
                                    [this](const SuiteInfo& info) { return info.name == table_.write_suite; });
    if (found == suites.end()) {
      problem("crypto.write_suite «{}»: набір не реалізовано", table_.write_suite);
      return;
    }
    suite_.active_ = *found;
  }

  // Keeps the id and status of every type whose id fits 16 bits, whatever the status; only the
  // password type must also be V1.
  void check_slot_types() {
    for (const auto& type : table_.slot_types) {
      if (type.id > kU16Max) {
        problem("slot.types.{}: id поза u16", type.name);
        continue;
      }
      suite_.slot_types_.push_back({static_cast<std::uint16_t>(type.id), type.status});
    }
    const auto password = std::find_if(table_.slot_types.begin(), table_.slot_types.end(), [](const SlotTypeDef& type) {
      return type.name == "password" && type.status == Status::V1;
    });
    // The id is tested again because the search runs over the whole table, including entries the
    // loop above left out. Without it the cast below could cut the number short.
    if (password == table_.slot_types.end() || password->id > kU16Max) {
      problem("slot.types: немає password зі статусом v1");
      return;
    }
    suite_.password_slot_type_ = static_cast<std::uint16_t>(password->id);
  }

  // First refuses fields with unknown names, then looks for each required one and takes its offset
  // from the table, so the order of the fields in a slot is the table's choice while their sizes
  // are not.
  void check_hidden_fields() {
    for (const auto& field : table_.hidden_slot_fields) {
      const bool known = field.name == "reserved" ||
                         std::any_of(kHiddenFields.begin(), kHiddenFields.end(),
                                     [&field](const HiddenFieldSpec& spec) { return spec.name == field.name; });
      if (!known) problem("hidden.slot_fields.{}: поле невідоме цій версії", field.name);
    }
    auto& layout = suite_.hidden_layout_;
    hidden_layout_complete_ = true;
    for (const auto& spec : kHiddenFields) {
      const FieldDef* field = find_field(table_.hidden_slot_fields, spec.name);
      // Only a missing field clears the flag. One of the wrong size is still counted in the total,
      // so the slot_len check can go ahead with the table's own numbers.
      if (field == nullptr) hidden_layout_complete_ = false;
      if (field == nullptr || field->size != spec.size) {
        problem("hidden.slot_fields.{}: немає або розмір ≠ {}", spec.name, spec.size);
        continue;
      }
      layout.*spec.place = {static_cast<std::size_t>(field->offset), static_cast<std::size_t>(field->size)};
    }
    // Sums every field of the table, reserved and unknown ones included. The sum stops at the
    // largest 64-bit value instead of wrapping to a small one that might look plausible.
    std::uint64_t total = 0;
    for (const auto& field : table_.hidden_slot_fields) {
      total = field.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                               : total + field.size;
    }
    hidden_slot_total_ = total;
    layout.total = static_cast<std::size_t>(total);
  }

  void check_hidden_profiles() {
    for (const auto& profile : table_.hidden_profiles) {
      // libsodium's Argon2id interface takes no parallelism setting and works with one lane, so no
      // other p could be honoured.
      if (profile.p != 1) problem("hidden.profiles.{}: p = {}, libsodium — {}", profile.name, profile.p, 1);
      if (profile.m_kib < 8 || profile.t == 0) problem("hidden.profiles.{}: m або t нижче мінімуму libsodium", profile.name);
      // The upper bound is 65536, one above the largest 16-bit number, since a 16-bit index has
      // that many distinct values.
      if (profile.slots == 0 || profile.slots > kU16Max + 1) problem("hidden.profiles.{}: slots поза 1…u16", profile.name);
      // Left out when a field is missing, because the total would be too small and the cause is
      // already reported. The first comparison refuses totals near the top of the range, a
      // saturated one among them, before the sum could wrap. With just the twelve fields, slot_len
      // must be 132 plus the nonce and tag lengths.
      if (hidden_layout_complete_ && (hidden_slot_total_ > std::numeric_limits<std::uint64_t>::max() - 40 ||
                                      profile.slot_len != aead::kNonceLength + hidden_slot_total_ + aead::kTagLength)) {
        problem("hidden.profiles.{}: slot_len ≠ nonce + вміст + тег", profile.name);
      }
    }
  }

  void check_kdf_profiles() {
    for (const auto& [name, profile] : table_.kdf_profiles) {  // std::map: ascending names
      if (profile.p != 1) problem("kdf.profiles.{}: p = {}, libsodium — {}", name, profile.p, 1);
    }
  }

  // Held by reference, so the table must outlive the builder; Suite::create uses the builder as a
  // temporary within one statement.
  const SuiteTable& table_;
  AesPath aes_;
  Suite suite_;
  std::vector<std::string> problems_;
  // Set by check_hidden_fields together with the total below; both are meaningless to
  // check_hidden_profiles before that has run.
  bool hidden_layout_complete_ = false;
  std::uint64_t hidden_slot_total_ = 0;
};

// libsodium comes first because it detects the processor's features while initialising, and the
// builder's choice of AES path depends on them.
Result<Suite> Suite::create(const SuiteTable& table, AesPath aes) {
  if (auto ready = sodium::init(); !ready) return sys::fail(ready.error());
  return SuiteBuilder(table, aes).build();
}

// The pointer leads into suites_ and is valid only as long as this Suite is neither changed nor
// destroyed. Null means an id that was not accepted from the table.
const SuiteInfo* Suite::find_suite(std::uint16_t id) const {
  const auto found = std::find_if(suites_.begin(), suites_.end(), [id](const SuiteInfo& info) { return info.id == id; });
  return found == suites_.end() ? nullptr : &*found;
}

// Works on a copy, so this Suite keeps its own active suite. The copy still knows all the others
// and can be switched again.
Result<Suite> Suite::for_id(std::uint16_t id) const {
  const SuiteInfo* info = find_suite(id);
  if (info == nullptr) return sys::fail(CryptoError{error::UnsupportedSuite{id}});
  Suite copy = *this;
  copy.active_ = *info;
  return copy;
}

// Lists the ids in table order, without those of "none" or of suites that were not accepted.
std::vector<std::uint16_t> Suite::known_ids() const {
  std::vector<std::uint16_t> ids;
  for (const auto& info : suites_) ids.push_back(info.id);
  return ids;
}

Result<std::vector<std::uint8_t>> Suite::new_archive_id() const { return sodium::random_vec(archive_id_len_); }

// Draws new random bytes on each call. The length is the 16 that check_sizes admits, which leaves
// 8 bytes of the 24-byte nonce for the counter.
Result<std::vector<std::uint8_t>> Suite::new_entry_nonce() const { return sodium::random_vec(entry_nonce_len_); }

}  // namespace core_crypto::suite
