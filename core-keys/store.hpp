#pragma once

// Where the secrets of the OS store live. A store is addressed only by an id text and never
// enumerated; what is saved is listed separately, in the index.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core-crypto/secret.hpp"
#include "core-keys/error.hpp"
#include "sys/result.hpp"

namespace core_keys::store {

template <class T>
using Result = sys::Result<T, KeysError>;
using core_crypto::Password;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Replaces any secret stored under `id`.
  virtual Result<void> put(std::string_view id, const Password& password) = 0;
  // No secret under `id` is not an error.
  virtual Result<std::optional<Password>> get(std::string_view id) = 0;
  // Deleting an id that holds nothing succeeds.
  virtual Result<void> remove(std::string_view id) = 0;
};

using SharedStore = std::shared_ptr<SecretStore>;

// Secrets kept in this process only, for runs that must not keep passwords; each one in its own
// guarded region. Safe to share between threads.
class MemoryStore final : public SecretStore {
 public:
  Result<void> put(std::string_view id, const Password& password) override;
  Result<std::optional<Password>> get(std::string_view id) override;
  Result<void> remove(std::string_view id) override;

 private:
  std::mutex mutex_;
  std::map<std::string, Password, std::less<>> secrets_;
};

}  // namespace core_keys::store

namespace core_keys {
using store::MemoryStore;
using store::SecretStore;
using store::SharedStore;
}  // namespace core_keys
