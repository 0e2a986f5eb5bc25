#pragma once

// The portable passwords file: every saved password in one file, sealed under a key derived from
// a master password. Ids and the Argon2id parameters are readable without it; names, times and
// passwords are not.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core-keys/error.hpp"
#include "core-keys/records.hpp"
#include "core-keys/vault.hpp"
#include "sys/whole_file.hpp"

namespace core_keys::file {

template <class T>
using Result = sys::Result<T, KeysError>;
using core_crypto::Password;
using core_crypto::vault::KdfLimits;
using core_crypto::vault::KdfParams;
using core_crypto::vault::VaultKey;

// What the store takes from the settings.
struct FileSettings {
  std::string ad;                         // the associated-data prefix, placeholders filled
  std::uint32_t version = 1;              // the only document version accepted and written
  std::optional<KdfParams> kdf_profile;   // the profile `[keys].kdf_profile` names, if it exists
  KdfLimits limits;
};

class FileStore {
 public:
  // Never fails: a missing file is an empty store, an unusable one a damaged store.
  static FileStore load(FileSettings settings, std::filesystem::path path, sys::RenameFn rename_fn = nullptr);

  Result<void> setup(const Password& master);
  Result<void> unlock(const Password& master);
  // The ids of entries that could not be carried over to the new master password.
  Result<std::vector<std::string>> change_master(const Password& old_master, const Password& new_master);
  [[nodiscard]] Result<std::optional<Password>> get(std::string_view id) const;
  Result<void> put(const Saved& row, const Password& password);
  // Drops every entry of `id`; needs no key.
  Result<void> remove(std::string_view id);
  Result<void> clear();
  // Deletes the file; the number of entries the document held.
  Result<std::uint64_t> reset();
  // Forgets the key and the listing; the document stays.
  void lock();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::vector<Saved>& listing() const { return listing_; }
  [[nodiscard]] const std::optional<Doc>& doc() const { return doc_; }
  [[nodiscard]] bool unlocked() const { return key_.has_value(); }
  [[nodiscard]] bool damaged() const { return damaged_; }

 private:
  FileStore() = default;
  struct Fresh {
    Doc doc;
    VaultKey key;
  };
  Result<void> save();
  [[nodiscard]] Result<Fresh> new_doc(const Password& master) const;
  [[nodiscard]] Result<VaultKey> derive(const Password& master, std::span<const std::uint8_t> salt,
                                        const KdfParams& params) const;
  [[nodiscard]] std::string ad(std::string_view label, std::string_view id) const;
  [[nodiscard]] std::optional<Saved> open_meta(const VaultKey& key, const Entry& entry) const;
  [[nodiscard]] Result<Entry> reseal(const VaultKey& from, const VaultKey& to, const Entry& entry) const;

  FileSettings settings_;
  std::filesystem::path path_;
  sys::RenameFn rename_fn_ = nullptr;
  std::vector<Saved> listing_;
  std::optional<Doc> doc_;
  std::optional<VaultKey> key_;
  bool damaged_ = false;
};

}  // namespace core_keys::file

namespace core_keys {
using file::FileStore;
}
