#pragma once

// The checked constants of the container format, its cryptography and the helper protocol,
// built from the embedded format table. Built once per registry load and never changed;
// plans, readers and writers share one copy.

#include "registry/error.hpp"
#include "registry/format/raw.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry::format {

// One field of a fixed-size record; the offset follows from the sizes of the fields before it.
struct Field {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A fixed-size record of the container: its fields in order, its size and its decoded magic.
struct Layout {
  std::vector<Field> fields;
  std::optional<std::vector<std::uint8_t>> magic;
  std::uint64_t len = 0;

  // The first field of that name, or nullptr.
  [[nodiscard]] const Field* field(std::string_view name) const;
};

class FormatConsts;
using SharedFormatConsts = std::shared_ptr<const FormatConsts>;

class FormatConsts {
 public:
  // Reads and checks the format table's text. A text that cannot be read gives the Toml
  // variant; otherwise every failed check is one finding, and all of them come back together
  // in the Invalid variant. Both name "format.toml".
  [[nodiscard]] static sys::Result<SharedFormatConsts, RegistryError> parse(std::string_view text);

  Product product;
  std::string tag;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint64_t varint_max_len = 0;
  std::uint64_t index_id = 0;
  Crypto crypto;
  std::vector<Feature> features;
  Layout prologue;
  std::vector<Tag> header;
  std::vector<Subkey> subkeys;
  RawSlot slot;
  Layout hidden_slot_fields;
  std::vector<HiddenProfile> hidden_profiles;  // in the order they are tried
  std::vector<Codec> codecs;
  std::vector<std::uint8_t> zstd_frame_magic;
  std::vector<Tag> index_header;
  RawEntry entry;
  RawTrailer trailer;
  Layout end;
  Layout voltail;
  std::vector<Flag> voltail_flags;
  RawRecovery recovery;
  std::string parity_extension;
  Layout parity;
  std::vector<Tag> parity_tags;
  std::map<std::string, std::string> ad;            // bytes, `{tag}` replaced
  std::map<std::string, std::string> kdf_contexts;  // `{tag}` replaced
  Ipc ipc;

  // Lookups compare names byte for byte and take the first match in table order.
  [[nodiscard]] const HiddenProfile* hidden_profile(std::string_view name) const;
  [[nodiscard]] const Codec* codec(std::string_view name) const;

  // The bits of the features of that mask that this version implements.
  [[nodiscard]] std::uint64_t supported_features(FeatureMask mask) const;

  // Shared, never copied: a copy would be a second source of the same constants.
  FormatConsts(const FormatConsts&) = delete;
  FormatConsts& operator=(const FormatConsts&) = delete;
  FormatConsts(FormatConsts&&) = default;
  FormatConsts& operator=(FormatConsts&&) = default;
  ~FormatConsts() = default;

 private:
  FormatConsts() = default;
};

}  // namespace registry::format
