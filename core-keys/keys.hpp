#pragma once

// Saved archive passwords, remembered per archive id. `Keys` is the one front the programs talk
// to; behind it sits one of three stores, chosen once when it is opened:
//   Off   - the portable layout without saved passwords;
//   Os    - secrets in the system's secret store, plus a plain `keys.toml` index of what is saved
//           (the secret store is never enumerated);
//   File  - the portable passwords file under a master password.
// `Keys` has no lock: changes (including `get`, which may rewrite the index) need exclusive access.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core-keys/error.hpp"
#include "core-keys/file_store.hpp"
#include "core-keys/records.hpp"
#include "core-keys/store.hpp"
#include "sys/whole_file.hpp"

namespace core_keys {

template <class T>
using Result = sys::Result<T, KeysError>;
using core_crypto::Password;

// Each byte as two lowercase hexadecimal digits.
[[nodiscard]] std::string hex_id(std::span<const std::uint8_t> bytes);

// Every "{name}", then "{id}", then "{version}" of a settings template replaced.
[[nodiscard]] std::string fill(std::string_view text, std::string_view name, std::string_view id,
                               std::uint32_t version);

// The system's secret store: the session's Secret Service.
[[nodiscard]] SharedStore system_store(const std::string& service);

// What choosing and opening a store takes from the settings and the folder layout.
struct KeysConfig {
  std::string product_name = "Kestrix";
  // [keys]
  std::string service = "{name}";
  std::string index_name = "keys.toml";
  std::string ad = "{name}.keys.{version}";
  std::string kdf_profile = "standard";
  std::uint32_t version = 1;
  // [portable]
  bool saved_passwords = false;
  // The layout: portable or installed, the portable passwords file, the configuration folder.
  bool portable = false;
  std::optional<std::filesystem::path> passwords_store;
  std::optional<std::filesystem::path> config_dir;
  // [kdf.profiles] and the Argon2id limits of [limits].
  std::map<std::string, core_crypto::vault::KdfParams> kdf_profiles;
  core_crypto::vault::KdfLimits kdf_limits;
  // The system's secret store for a service name: the Secret Service unless replaced.
  std::function<SharedStore(const std::string& service)> os_store = system_store;
};

enum class StoreKind : std::uint8_t { Os = 0, File = 1, Off = 2 };

// A snapshot for display.
struct View {
  std::vector<std::string> ids;
  std::vector<Saved> saved;
  bool locked = false;
  bool has_master = false;
  bool damaged = false;
  StoreKind kind = StoreKind::Off;

  [[nodiscard]] bool has(std::string_view id) const;
};

class Keys {
 public:
  // Never fails; see the top of this file for the choice.
  static Keys open(const KeysConfig& config);
  // An OS-store front over `store` whose index is read from `index` (none: an empty index that
  // is never written).
  static Keys with_secrets(std::optional<std::filesystem::path> index, SharedStore store, sys::RenameFn rename_fn = nullptr);

  [[nodiscard]] View view() const;
  Result<std::optional<Password>> get(std::string_view id);
  Result<void> put(std::string_view id, std::string_view name, const Password& password, std::int64_t saved);
  Result<void> remove(std::string_view id);
  Result<void> clear();
  void lock();

  // The master-password operations exist only for the file store: elsewhere `unlock` and `setup`
  // do nothing, `change_master` and `reset` are `Unavailable`.
  Result<void> unlock(const Password& master);
  Result<void> setup(const Password& master);
  Result<std::vector<std::string>> change_master(const Password& old_master, const Password& new_master);
  Result<std::uint64_t> reset();

 private:
  struct Off {};
  struct Os {
    std::vector<Saved> index;
    std::optional<std::filesystem::path> path;
    SharedStore store;
    sys::RenameFn rename_fn = nullptr;
  };
  explicit Keys(std::variant<Off, Os, FileStore> store) : store_(std::move(store)) {}
  static Result<void> write_index(const Os& os);

  std::variant<Off, Os, FileStore> store_;
};

}  // namespace core_keys
