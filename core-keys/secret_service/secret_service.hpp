#pragma once

// Saved passwords in the desktop's Secret Service (GNOME Keyring, KWallet), one item per id with
// the attributes `service` and `account`. There is no fallback: without a session bus or a
// running service the store is unavailable, never a plain file.

#include <memory>
#include <string>

#include "core-keys/store.hpp"

namespace core_keys::secret_service {

using store::Result;
using core_crypto::Password;

// The entry points of the system's libsecret, loaded when a store first connects.
struct Library;

class SecretServiceStore final : public SecretStore {
 public:
  // Connects to the session's Secret Service; the store answers every call with `Unavailable`
  // when that fails, or when the system has no libsecret. The library (with GLib and D-Bus
  // behind it, a dozen shared libraries) is loaded here rather than at program start: most
  // runs never touch saved passwords.
  static std::shared_ptr<SecretServiceStore> connect(std::string service);

  [[nodiscard]] bool available() const { return library_ != nullptr; }
  [[nodiscard]] const std::string& service() const { return service_; }

  // Stores replace an item with the same attributes in one call of the service.
  Result<void> put(std::string_view id, const Password& password) override;
  // The secret is copied from the library's own locked memory straight into guarded memory.
  Result<std::optional<Password>> get(std::string_view id) override;
  Result<void> remove(std::string_view id) override;

 private:
  SecretServiceStore(std::string service, std::shared_ptr<const Library> library)
      : service_(std::move(service)), library_(std::move(library)) {}
  std::string service_;
  std::shared_ptr<const Library> library_;  // none: unavailable
};

}  // namespace core_keys::secret_service

namespace core_keys {
using secret_service::SecretServiceStore;
}
