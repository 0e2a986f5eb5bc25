#pragma once

// One requested operation as a front end fills it in: which operation, from which profile, what
// to work on, how to compress, how to protect and how to deliver. Nothing in it is resolved
// yet; names of modes, key-derivation profiles and volume presets stay names until planning
// looks them up. Its one-line debug text is the only form in which a request reaches the log,
// so the password inside shows only as its fixed placeholder.

#include "core-crypto/secret.hpp"
#include "core-fs/collision.hpp"
#include "registry/defaults/creation.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core_ops::profiles {
class UserProfiles;
}  // namespace core_ops::profiles

namespace core_ops::spec {

using core_fs::OnCollision;

// The operations, in a fixed order: the index selects both names.
enum class Op : std::uint8_t { Create, Extract, List, Test, Repair, Info, Undo, Join, Split };

// "Create", "Extract", …
[[nodiscard]] std::string_view debug_name(Op op);
// "create", "extract", …: the name the log, the report and the history use.
[[nodiscard]] std::string_view lower_name(Op op);
// "Ask", "Skip", "Rename", "Newer".
[[nodiscard]] std::string_view debug_name(OnCollision policy);

// The size of the volumes of a new archive set: a preset of [volumes.presets] by name, or an
// explicit number of bytes.
struct VolumeChoice {
  struct Preset {
    std::string name;
    friend bool operator==(const Preset&, const Preset&) = default;
  };
  struct Size {
    std::uint64_t bytes = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  // A preset name that the settings do not have.
  struct UnknownPreset {
    std::string name;
    friend bool operator==(const UnknownPreset&, const UnknownPreset&) = default;
  };

  std::variant<Preset, Size> choice = Preset{};

  [[nodiscard]] static VolumeChoice preset(std::string name) { return {Preset{std::move(name)}}; }
  [[nodiscard]] static VolumeChoice size(std::uint64_t bytes) { return {Size{bytes}}; }

  // The volume size in bytes, none for a set without volumes (size 0, or a preset stored as 0),
  // or the preset the settings lack.
  [[nodiscard]] sys::Result<std::optional<std::uint64_t>, UnknownPreset> bytes(
      const registry::Registry& registry) const;

  // A text that is exactly a preset key gives that preset; otherwise a size such as "700 MiB";
  // none for a text that is neither.
  [[nodiscard]] static std::optional<VolumeChoice> parse(std::string_view text,
                                                         const registry::Registry& registry);

  friend bool operator==(const VolumeChoice&, const VolumeChoice&) = default;
};

struct What {
  // For create the items to pack; for every other operation the first is the archive (or a
  // volume or parity file of it).
  std::vector<std::filesystem::path> sources;
  std::vector<std::string> exclude;  // masks of the source scan
  bool skip_junk = false;            // leave out the system's service files of [junk].masks
  std::vector<std::string> select;   // archive paths to extract; empty means all

  friend bool operator==(const What&, const What&) = default;
};

// Which metadata to capture on create and restore on extract: the keys of [meta].
struct MetaChoice {
  bool btime = false;
  bool atime = false;
  bool unix_mode = false;
  bool win_attrs = false;
  bool xattr = false;
  bool acl = false;

  friend bool operator==(const MetaChoice&, const MetaChoice&) = default;
};

struct How {
  std::string mode;                   // a mode id of [modes.*]
  MetaChoice meta;
  std::string format;                 // the own extension or a foreign write-format id
  std::optional<std::string> method;  // none: the format's first method

  friend bool operator==(const How&, const How&) = default;
};

struct Protect {
  // Shared so that the front end, the plan and the unlocker hold one guarded value.
  std::shared_ptr<const core_crypto::Password> password;
  bool password_required = false;           // the front end asks before planning
  std::optional<std::string> kdf_profile;   // none: [kdf].default_profile
  bool hidden = false;
  std::uint8_t recovery_pct = 0;            // 0: no recovery record
  bool recovery_explicit = false;           // set by the user: a format without a record refuses it
  bool repair_first = false;                // check and repair the volumes before opening
  bool index_copy = false;

  // Passwords compare by identity: two requests are equal when they share one password.
  friend bool operator==(const Protect&, const Protect&) = default;
};

struct Deliver {
  std::optional<std::filesystem::path> target;  // none: the planner chooses
  VolumeChoice volume;
  std::uint32_t parity = 0;
  bool parity_explicit = false;  // set by the user, so it wins over profile and settings
  OnCollision overwrite = OnCollision::Ask;
  bool smart = false;            // choose the extraction folder by the archive's shape
  bool fresh = false;            // the smart choice also looks for clashing top-level names
  bool flatten = false;
  bool open_folder = false;
  bool trash_archive = false;

  friend bool operator==(const Deliver&, const Deliver&) = default;
};

struct OpSpec {
  Op op = Op::Create;
  std::string profile;  // the built-in or user profile the request was built from
  bool quiet = false;   // the history leaves the operation out
  What what;
  How how;
  Protect protect;
  Deliver deliver;

  // A request from a creation-profile record; every choice the record leaves open comes from
  // the settings.
  [[nodiscard]] static OpSpec with_profile(Op op, const registry::Registry& registry, std::string name,
                                           const registry::defaults::Profile& profile);

  // From the built-in profile of exactly that name ([profile].default without a name); none
  // when the settings have no such profile.
  [[nodiscard]] static std::optional<OpSpec> from_profile(Op op, const registry::Registry& registry,
                                                          std::optional<std::string_view> name);

  // A built-in profile first, else the first user profile whose name is equal ignoring case
  // and surrounding white space; the request carries the user profile's stored name.
  [[nodiscard]] static std::optional<OpSpec> from_any_profile(Op op, const registry::Registry& registry,
                                                              const profiles::UserProfiles& user,
                                                              std::optional<std::string_view> name);

  // One line: records as `Name { field: value, … }`, texts and paths quoted with escapes,
  // lists in brackets, optionals as `None` or `Some(…)`, the password as its placeholder.
  [[nodiscard]] std::string debug_text() const;

  friend bool operator==(const OpSpec&, const OpSpec&) = default;
};

}  // namespace core_ops::spec

namespace core_ops {
using spec::Deliver;
using spec::How;
using spec::MetaChoice;
using spec::Op;
using spec::OpSpec;
using spec::Protect;
using spec::VolumeChoice;
using spec::What;
}  // namespace core_ops
