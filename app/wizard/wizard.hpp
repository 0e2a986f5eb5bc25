#pragma once

// The state behind the compression wizard: what to pack, how, with which protection, how to
// deliver it, and the step the user is on. The window model edits it through the operations
// below and through the fields the wizard's messages set directly; the only way from here to
// an operation is `take_spec`, which yields a complete create request.
//
// The typed password and its repetition are secret text: wiped whenever they are cleared,
// replaced or dropped, so a wizard never leaves them behind.

#include "app/probe/probe.hpp"
#include "core-crypto/secret_text.hpp"
#include "core-ops/estimate.hpp"
#include "core-ops/profiles.hpp"
#include "core-ops/spec.hpp"
#include "core-ops/suggest.hpp"
#include "registry/defaults/creation.hpp"
#include "registry/messages.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app::wizard {

// The steps, walked in this order.
enum class Step : std::uint8_t { What, How, Protect, Deliver, Run };
inline constexpr Step kLastStep = Step::Run;

// The two kinds differ only in the window title and the profile chosen at the start.
enum class Kind : std::uint8_t { Compress, Send };

// The message key of a step's label ("step.what" …).
[[nodiscard]] std::string_view step_label(Step step);

// What the backend found below one source.
struct Scan {
  std::uint64_t files = 0;  // a file source counts itself
  std::uint64_t dirs = 0;   // the source itself not counted
  std::uint64_t bytes = 0;  // saturating

  friend bool operator==(const Scan&, const Scan&) = default;
};

using core_ops::estimate::Estimate;
using core_ops::suggest::Suggestion;

struct Source {
  std::filesystem::path path;  // as it was added: not normalised, not made absolute
  bool is_dir = false;         // a folder when it was added
  std::optional<Scan> scan;
  std::optional<std::vector<Estimate>> estimates;  // one per compression mode

  friend bool operator==(const Source&, const Source&) = default;
};

struct FormatChoice {
  std::string id;
  bool available = false;

  friend bool operator==(const FormatChoice&, const FormatChoice&) = default;
};

// Message keys: the problems that hold the wizard on its step, or why no request was made.
using Keys = std::vector<std::string_view>;

class Wizard {
 public:
  // A wizard of that kind for `paths`, with its start profile applied: for sending the first
  // built-in profile whose volume preset is the mail preset, otherwise (and when none has it)
  // the default profile. With a source it starts on How.
  [[nodiscard]] static Wizard create(const registry::Registry& registry, const probe::Probe& probe,
                                     const std::vector<std::filesystem::path>& paths, Kind kind);

  // The own container's extension, the writable foreign formats, then the planned ones (not
  // available).
  [[nodiscard]] static std::vector<FormatChoice> formats(const registry::Registry& registry);

  // Takes mode, protection, recovery, volume and parity from the built-in profile of that id,
  // else the user profile of that name; nothing changes for an unknown id.
  void apply_profile(std::string_view id, const registry::Registry& registry, const core_ops::UserProfiles& user);
  // Only available formats are taken; a format that cannot encrypt wipes the typed password.
  void set_format(std::string_view id, const registry::Registry& registry);
  // Only a method the chosen foreign format lists.
  void set_method(std::string_view id);
  // Only a mode of the settings' order that is enabled.
  void set_mode(std::string_view id, const registry::Registry& registry);

  // Appends each path not yet present (as paths), asking the probe whether it is a folder.
  void add_sources(const std::vector<std::filesystem::path>& paths, const probe::Probe& probe);
  void remove_source(std::size_t index);
  // For every source at that path; an unknown path (a source removed meanwhile) is ignored.
  void set_scan(const std::filesystem::path& path, const Scan& scan);
  void set_estimate(const std::filesystem::path& path, const std::vector<Estimate>& estimates);

  // What keeps the wizard from going on: no sources; from Protect on, passwords that differ
  // (unless shown) and a missing password.
  [[nodiscard]] Keys problems() const;
  // One step forward when nothing is in the way.
  void next();
  // Forward step by step while each step has no problem; backward at once.
  void go_to(Step to);

  // Whether parity volumes can be chosen: the own format, split into volumes, not hidden.
  [[nodiscard]] bool parity_shown(const registry::Registry& registry) const;
  // The hints for the current choices, without the dismissed ones.
  [[nodiscard]] std::vector<Suggestion> suggestions(const registry::Registry& registry,
                                                    const std::set<std::string>& dismissed) const;
  // The volume preset whose display name the suggestion's "volume" argument names.
  [[nodiscard]] static std::optional<std::string> suggested_volume(const Suggestion& suggestion,
                                                                   const registry::Registry& registry,
                                                                   const registry::Messages& messages);

  // The choices a user profile keeps (not format, method, parity or destination).
  [[nodiscard]] core_ops::UserProfile to_user_profile(std::string name) const;

  // The create request of the current choices, with the typed password made into a shared
  // `Password`; then the typed texts are wiped. On failure (the problems, "ops.internal" for a
  // profile gone meanwhile, or the password's key) nothing changes.
  [[nodiscard]] sys::Result<core_ops::OpSpec, Keys> take_spec(const registry::Registry& registry,
                                                              const core_ops::UserProfiles& user);

  // Wipes the password and its repetition.
  void clear_password();

  // A foreign format is chosen exactly when its write table is held.
  [[nodiscard]] bool foreign() const { return write_format.has_value(); }
  // The own format, or a foreign one that encrypts.
  [[nodiscard]] bool can_hold_password() const;

  std::vector<Source> sources;
  Kind kind = Kind::Compress;
  Step step = Step::What;
  std::string profile;  // the profile last applied: a built-in id or a user profile's stored name
  std::string format;   // the own extension or a foreign write-format id
  std::optional<registry::defaults::WriteFormat> write_format;
  std::optional<std::string> method;  // none: the format's first method
  std::string mode;
  core_crypto::SecretText password;
  core_crypto::SecretText repeat;
  bool show_password = false;  // shown in clear: the repetition is neither shown nor compared
  bool password_required = false;
  bool hidden = false;
  bool index_copy = false;
  std::uint8_t recovery_pct = 0;
  std::string volume;  // a preset id
  std::uint32_t parity = 0;
  std::optional<std::filesystem::path> target;  // none: the folder of the first source
  std::optional<std::string> profile_name;      // the save-as-profile input, while it is open
  std::optional<std::string> profile_error;     // why the last save-as-profile failed (a key)

 private:
  Wizard() = default;
  // The volume preset's size, when it splits.
  [[nodiscard]] std::optional<std::uint64_t> volume_bytes(const registry::Registry& registry) const;
};

}  // namespace app::wizard

namespace app {
using wizard::Wizard;
}  // namespace app
