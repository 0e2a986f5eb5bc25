/*
 * Gives the format table its shape twice over: plain structs that hold the values, and beside each
 * struct a record_fields overload that pairs the table's keys with its members. Raw::read hands
 * the text to the record reader, which starts from the list of Raw; a member that is itself a
 * record is read by its own list. The tests walk the same lists to write a Raw back out as JSON. A
 * new key therefore needs both a member and a line in the list: equality compares the members,
 * while reading goes by the list.
 */
#pragma once

// The format table as read: one plain record per section, before any check of its content.
// FormatConsts::parse checks a Raw and keeps what the rest of the program needs.

#include "registry/format/records.hpp"
#include "registry/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry::format {

// In which of an archive's two feature sets a bit stands.
enum class FeatureMask { required, optional };
// The parameter has no name because only its type counts: it picks this overload among the others.
// The spelling must match exactly, so Required with a capital is refused, and the error offers the
// names in the order of this list.
inline auto record_variants(record::Of<FeatureMask>) {
  return record::variants<FeatureMask>(
      "FeatureMask", {{"required", FeatureMask::required}, {"optional", FeatureMask::optional}});
}

// Each member takes a string and nothing else. A number in its place ends reading with a type
// error instead of being turned into text.
struct Product {
  std::string name;
  std::string extension;
  std::string cli_name;
  std::string foreign_name;
  std::string app_name;
  friend bool operator==(const Product&, const Product&) = default;
};
inline auto record_fields(record::Of<Product>) {
  using record::field;
  // The first argument is the name that type errors show, as in "expected struct Codec". The order
  // of the lines matters too: a record may be written as an array, which supplies its values by
  // position, so moving a line changes what such an array means.
  return record::fields<Product>("Product",
                                 field("name", &Product::name),
                                 field("extension", &Product::extension),
                                 field("cli_name", &Product::cli_name),
                                 field("foreign_name", &Product::foreign_name),
                                 field("app_name", &Product::app_name));
}

struct RawFormat {
  std::string tag;
  // Sixteen bits wide: 65535 is the largest value that fits, and 65536 ends reading instead of
  // wrapping to 0.
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  // Stored in 64 bits but marked usize in the list below, so that -1 is refused with "expected
  // usize" and cannot turn into a huge length.
  std::uint64_t varint_max_len = 0;
  // The quotes are required: even 0x7FFFFFFFFFFFFFFF, which a TOML integer can hold, is refused
  // here because a string is expected.
  std::string index_id;  // hexadecimal text: a TOML integer cannot hold 2^64-1

  friend bool operator==(const RawFormat&, const RawFormat&) = default;
};
inline auto record_fields(record::Of<RawFormat>) {
  using record::field;
  return record::fields<RawFormat>("RawFormat",
                                   field("tag", &RawFormat::tag),
                                   field("major", &RawFormat::major),
                                   field("minor", &RawFormat::minor),
                                   field("varint_max_len", &RawFormat::varint_max_len).usize(),
                                   field("index_id", &RawFormat::index_id));
}

// The cryptographic sizes (bytes) and the cipher suites of the container.
struct Crypto {
  // The zeros matter until reading fills them in: without an initialiser these numbers would be
  // indeterminate in a default-built record, and comparing two such records would be undefined.
  std::uint64_t key_len = 0;
  std::uint64_t nonce_len = 0;
  std::uint64_t gcm_nonce_len = 0;
  std::uint64_t tag_len = 0;
  std::uint64_t hash_len = 0;
  std::uint64_t fmk_len = 0;
  std::uint64_t salt_len = 0;
  std::uint64_t archive_id_len = 0;
  std::uint64_t entry_nonce_len = 0;
  std::uint64_t stream_block_len = 0;
  // Not a length, so it goes without the usize mark; the 32-bit member type alone bounds it.
  std::uint32_t argon2_version = 0;
  // Filled from the [[crypto.suites]] tables. If the text has none of them, the key counts as
  // missing and reading ends with an error at the [crypto] line; the list is not left empty.
  std::vector<Named> suites;
  friend bool operator==(const Crypto&, const Crypto&) = default;
};
inline auto record_fields(record::Of<Crypto>) {
  using record::field;
  return record::fields<Crypto>("Crypto",
                                field("key_len", &Crypto::key_len).usize(),
                                field("nonce_len", &Crypto::nonce_len).usize(),
                                field("gcm_nonce_len", &Crypto::gcm_nonce_len).usize(),
                                field("tag_len", &Crypto::tag_len).usize(),
                                field("hash_len", &Crypto::hash_len).usize(),
                                field("fmk_len", &Crypto::fmk_len).usize(),
                                field("salt_len", &Crypto::salt_len).usize(),
                                field("archive_id_len", &Crypto::archive_id_len).usize(),
                                field("entry_nonce_len", &Crypto::entry_nonce_len).usize(),
                                field("stream_block_len", &Crypto::stream_block_len).usize(),
                                field("argon2_version", &Crypto::argon2_version),
                                field("suites", &Crypto::suites));
}

// The name is what ties rows together: Codec::feature refers to a feature by its name, not by its
// bit.
struct Feature {
  // Reading limits only the width: 4294967296 is refused because it is no u32. Whether a smaller
  // number is a usable bit position is not decided here.
  std::uint32_t bit = 0;
  std::string name;
  FeatureMask mask = FeatureMask::required;
  // Written as v1 or reserved, in lower case; V1 is refused.
  Status status = Status::v1;
  friend bool operator==(const Feature&, const Feature&) = default;
};
inline auto record_fields(record::Of<Feature>) {
  using record::field;
  return record::fields<Feature>("Feature",
                                 field("bit", &Feature::bit),
                                 field("name", &Feature::name),
                                 field("mask", &Feature::mask),
                                 field("status", &Feature::status));
}

struct Codec {
  std::uint64_t id = 0;
  std::string name;
  Status status = Status::v1;
  // Absence is not a fault and leaves this empty. In the shipped table the reserved codec
  // zstd_dict names the feature zstd_dict here.
  std::optional<std::string> feature;  // the feature without which the codec is not used

  friend bool operator==(const Codec&, const Codec&) = default;
};
inline auto record_fields(record::Of<Codec>) {
  using record::field;
  // Written as an array, a codec needs all four elements although the last is optional as a key:
  // [0, "store", "v1"] is refused with "invalid length 3".
  return record::fields<Codec>("Codec",
                               field("id", &Codec::id),
                               field("name", &Codec::name),
                               field("status", &Codec::status),
                               field("feature", &Codec::feature));
}

struct RawZstd {
  std::string frame_magic;
  friend bool operator==(const RawZstd&, const RawZstd&) = default;
};
inline auto record_fields(record::Of<RawZstd>) {
  // The section must be a record even though it has a single key: zstd = 5 is refused with
  // "expected struct RawZstd", not taken as the value of frame_magic.
  return record::fields<RawZstd>("RawZstd", record::field("frame_magic", &RawZstd::frame_magic));
}

// A key derived from the file master key; `context` is a key of [kdf_contexts].
struct Subkey {
  std::string name;
  // Only a string to the reader: nothing is looked up in kdf_contexts while a Raw is being filled,
  // so having a Raw does not prove that the context exists.
  std::string context;
  friend bool operator==(const Subkey&, const Subkey&) = default;
};
inline auto record_fields(record::Of<Subkey>) {
  using record::field;
  return record::fields<Subkey>("Subkey",
                                field("name", &Subkey::name),
                                field("context", &Subkey::context));
}

// The key slot: its tags, and the slot types a `slot_type` tag may hold.
struct RawSlot {
  // The type text of a tag becomes a TagType during reading. An unknown type such as u128
  // therefore ends the read with a positioned error, before any later check sees the table.
  std::vector<Tag> tags;
  std::vector<IdStatus> types;
  friend bool operator==(const RawSlot&, const RawSlot&) = default;
};
inline auto record_fields(record::Of<RawSlot>) {
  using record::field;
  // Tags stand before types, so slot = [tags, types] reads as the same record as the [slot] table.
  // Swapping these two lines would break that form.
  return record::fields<RawSlot>("RawSlot",
                                 field("tags", &RawSlot::tags),
                                 field("types", &RawSlot::types));
}

// One hidden-mode profile: the slot table it reads and the cost of its password derivation.
struct HiddenProfile {
  // One byte: 256 is refused rather than cut down to 0.
  std::uint8_t id = 0;
  std::string name;
  // How many slots, while slot_len is the length of one. Both are marked usize, so a negative
  // number ends reading.
  std::uint64_t slots = 0;
  std::uint64_t slot_len = 0;
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
  friend bool operator==(const HiddenProfile&, const HiddenProfile&) = default;
};
inline auto record_fields(record::Of<HiddenProfile>) {
  using record::field;
  return record::fields<HiddenProfile>("HiddenProfile",
                                       field("id", &HiddenProfile::id),
                                       field("name", &HiddenProfile::name),
                                       field("slots", &HiddenProfile::slots).usize(),
                                       field("slot_len", &HiddenProfile::slot_len).usize(),
                                       field("m_kib", &HiddenProfile::m_kib),
                                       field("t", &HiddenProfile::t),
                                       field("p", &HiddenProfile::p));
}

struct RawHidden {
  std::vector<RawField> slot_fields;
  // Order carries meaning here, so sorting the list or moving a row changes which profile is tried
  // first; in the shipped table that is H1.
  std::vector<HiddenProfile> profiles;  // in the order they are tried

  friend bool operator==(const RawHidden&, const RawHidden&) = default;
};
inline auto record_fields(record::Of<RawHidden>) {
  using record::field;
  return record::fields<RawHidden>("RawHidden",
                                   field("slot_fields", &RawHidden::slot_fields),
                                   field("profiles", &RawHidden::profiles));
}

struct RawEntry {
  // Rows keep the order of the text, with entry_id first and raw_name last in the shipped table.
  // The tests reach tags by index and depend on that order.
  std::vector<Tag> tags;
  std::vector<Named> kinds;
  std::vector<Named> name_forms;
  std::vector<Named> acl_platforms;
  friend bool operator==(const RawEntry&, const RawEntry&) = default;
};
inline auto record_fields(record::Of<RawEntry>) {
  using record::field;
  // The last three lists share the row type Named, so a key paired with the wrong one of these
  // members would still compile and read without an error. Compare key and member by eye after an
  // edit.
  return record::fields<RawEntry>("RawEntry",
                                  field("tags", &RawEntry::tags),
                                  field("kinds", &RawEntry::kinds),
                                  field("name_forms", &RawEntry::name_forms),
                                  field("acl_platforms", &RawEntry::acl_platforms));
}

struct RawTrailer {
  std::vector<Tag> tags;
  std::vector<Named> signature_algs;
  friend bool operator==(const RawTrailer&, const RawTrailer&) = default;
};
inline auto record_fields(record::Of<RawTrailer>) {
  using record::field;
  return record::fields<RawTrailer>("RawTrailer",
                                    field("tags", &RawTrailer::tags),
                                    field("signature_algs", &RawTrailer::signature_algs));
}

struct RawVoltail {
  std::string magic;
  std::vector<RawField> fields;
  // The key is required: leaving it out is reported as a missing field at [voltail], not read as
  // "no flags".
  std::vector<Flag> flags;  // the bits of the `flags` field

  friend bool operator==(const RawVoltail&, const RawVoltail&) = default;
};
inline auto record_fields(record::Of<RawVoltail>) {
  using record::field;
  // A key outside these three, such as size = 64, is refused, and the error lists the three in
  // this order.
  return record::fields<RawVoltail>("RawVoltail",
                                    field("magic", &RawVoltail::magic),
                                    field("fields", &RawVoltail::fields),
                                    field("flags", &RawVoltail::flags));
}

struct RawRecovery {
  // Must be written as an integer: both 64.0 and "64" are refused as the wrong type, with no
  // attempt to convert them.
  std::uint32_t block_align = 0;
  std::uint32_t stripe_data_max = 0;
  std::uint32_t stripe_total_max = 0;
  std::uint64_t block_hash_len = 0;
  std::vector<Tag> tags;
  // Another required list: without the key, reading ends at the [recovery] line.
  std::vector<Named> rs_variants;
  friend bool operator==(const RawRecovery&, const RawRecovery&) = default;
};
inline auto record_fields(record::Of<RawRecovery>) {
  using record::field;
  return record::fields<RawRecovery>("RawRecovery",
                                     field("block_align", &RawRecovery::block_align),
                                     field("stripe_data_max", &RawRecovery::stripe_data_max),
                                     field("stripe_total_max", &RawRecovery::stripe_total_max),
                                     field("block_hash_len", &RawRecovery::block_hash_len).usize(),
                                     field("tags", &RawRecovery::tags),
                                     field("rs_variants", &RawRecovery::rs_variants));
}

// Separate parity volumes: their extension, the fixed head and the header's tags.
struct RawParity {
  // Separate from Product::extension, which is read from another section.
  std::string extension;
  std::string magic;
  std::vector<RawField> fields;
  std::vector<Tag> tags;
  friend bool operator==(const RawParity&, const RawParity&) = default;
};
inline auto record_fields(record::Of<RawParity>) {
  using record::field;
  return record::fields<RawParity>("RawParity",
                                   field("extension", &RawParity::extension),
                                   field("magic", &RawParity::magic),
                                   field("fields", &RawParity::fields),
                                   field("tags", &RawParity::tags));
}

// The protocol spoken with the helper program: frame types, each frame's fields, and the
// numbered values of the request's operation, an entry's kind and an error's code.
struct Ipc {
  // Numbered apart from RawFormat's major and minor, so a change of the protocol does not have to
  // touch the version of the archive format.
  std::uint16_t version = 0;
  std::vector<Tag> frames;
  std::vector<Tag> hello;
  std::vector<Tag> request;
  std::vector<Tag> entry;
  std::vector<Tag> entry_end;
  std::vector<Tag> error;  // both error frames, entry_error and fatal
  std::vector<Tag> done;
  std::vector<Named> ops;
  // Read independently of RawEntry::kinds: nothing in these records makes the two lists agree on
  // their numbers or names.
  std::vector<Named> kinds;
  // The numbered codes. The member error, one letter shorter, holds the tags of the error frames
  // instead.
  std::vector<Named> errors;
  friend bool operator==(const Ipc&, const Ipc&) = default;
};
inline auto record_fields(record::Of<Ipc>) {
  using record::field;
  // Seven of these lists hold Tag rows and three hold Named rows, so a key paired with the wrong
  // member of the same row type would go unnoticed by the compiler.
  return record::fields<Ipc>("Ipc",
                             field("version", &Ipc::version),
                             field("frames", &Ipc::frames),
                             field("hello", &Ipc::hello),
                             field("request", &Ipc::request),
                             field("entry", &Ipc::entry),
                             field("entry_end", &Ipc::entry_end),
                             field("error", &Ipc::error),
                             field("done", &Ipc::done),
                             field("ops", &Ipc::ops),
                             field("kinds", &Ipc::kinds),
                             field("errors", &Ipc::errors));
}

// The whole document. Texts keep their `{tag}` placeholders exactly as written.
struct Raw {
  Product product;
  RawFormat format;
  Crypto crypto;
  std::vector<Feature> features;
  // RawLayout serves both ends of the container, this member and end, just as RawTags serves both
  // header and index_header. A change to either shared type affects two sections.
  RawLayout prologue;
  RawTags header;
  std::vector<Subkey> subkeys;
  RawSlot slot;
  RawHidden hidden;
  std::vector<Codec> codecs;
  RawZstd zstd;
  RawTags index_header;
  RawEntry entry;
  RawTrailer trailer;
  RawLayout end;
  RawVoltail voltail;
  RawRecovery recovery;
  RawParity parity;
  // A sorted map, so the order of the keys in the text is lost. A value that is not a string ends
  // reading, and the error's path names the map and then the key.
  std::map<std::string, std::string> ad;            // associated data by sealed object
  std::map<std::string, std::string> kdf_contexts;  // key-derivation contexts by key
  Ipc ipc;

  // Reads the format table's text. The error is positioned and carries the document.
  [[nodiscard]] static record::Result<Raw> read(std::string_view text);
  friend bool operator==(const Raw&, const Raw&) = default;
};
inline auto record_fields(record::Of<Raw>) {
  using record::field;
  // With several sections missing, this order decides which one is reported: if both [hidden] and
  // [ipc] are gone, the error names hidden. An unknown root key is reported ahead of a missing
  // section. The message for an unknown key lists the names in this order, and the tests spell
  // that list out, so a new section has to be added there as well.
  return record::fields<Raw>("Raw",
                             field("product", &Raw::product),
                             field("format", &Raw::format),
                             field("crypto", &Raw::crypto),
                             field("features", &Raw::features),
                             field("prologue", &Raw::prologue),
                             field("header", &Raw::header),
                             field("subkeys", &Raw::subkeys),
                             field("slot", &Raw::slot),
                             field("hidden", &Raw::hidden),
                             field("codecs", &Raw::codecs),
                             field("zstd", &Raw::zstd),
                             field("index_header", &Raw::index_header),
                             field("entry", &Raw::entry),
                             field("trailer", &Raw::trailer),
                             field("end", &Raw::end),
                             field("voltail", &Raw::voltail),
                             field("recovery", &Raw::recovery),
                             field("parity", &Raw::parity),
                             field("ad", &Raw::ad),
                             field("kdf_contexts", &Raw::kdf_contexts),
                             field("ipc", &Raw::ipc));
}

}  // namespace registry::format
