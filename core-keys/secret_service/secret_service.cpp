#include "core-keys/secret_service/secret_service.hpp"

#include <libsecret/secret.h>

namespace core_keys::secret_service {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.kestrix.SavedPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes ownership of a GError and turns it into the store's error.
KeysError failure(const char* function, GError* error) {
  std::string text = function;
  if (error != nullptr) {
    text.append(": ").append(error->message);
    g_error_free(error);
  }
  return KeysError::os_store(std::move(text));
}

struct ValueRef {
  SecretValue* value;
  ~ValueRef() {
    if (value != nullptr) secret_value_unref(value);
  }
};

}  // namespace

std::shared_ptr<SecretServiceStore> SecretServiceStore::connect(std::string service) {
  GError* error = nullptr;
  SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  const bool available = connection != nullptr;
  if (connection != nullptr) g_object_unref(connection);
  if (error != nullptr) g_error_free(error);
  return std::shared_ptr<SecretServiceStore>(new SecretServiceStore(std::move(service), available));
}

Result<void> SecretServiceStore::put(std::string_view id, const Password& password) {
  if (!available_) return sys::fail(KeysError::unavailable());
  const std::string account(id);
  const auto bytes = password.bytes();
  // The library copies the secret into its own locked memory.
  ValueRef value{secret_value_new(reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()),
                                  "text/plain")};
  const std::string label = service_ + " " + account;
  GError* error = nullptr;
  if (secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.value, nullptr,
                                        &error, "service", service_.c_str(), "account", account.c_str(), nullptr) == 0)
    return sys::fail(failure("secret_password_store_binary_sync", error));
  return {};
}

Result<std::optional<Password>> SecretServiceStore::get(std::string_view id) {
  if (!available_) return sys::fail(KeysError::unavailable());
  const std::string account(id);
  GError* error = nullptr;
  ValueRef value{secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                                    account.c_str(), nullptr)};
  if (error != nullptr) return sys::fail(failure("secret_password_lookup_binary_sync", error));
  if (value.value == nullptr) return std::optional<Password>();
  gsize length = 0;
  const gchar* data = secret_value_get(value.value, &length);
  auto password = Password::from_utf8({reinterpret_cast<const std::uint8_t*>(data), length});
  if (!password) return sys::fail(KeysError(std::move(password).error()));
  return std::optional<Password>(std::move(*password));
}

Result<void> SecretServiceStore::remove(std::string_view id) {
  if (!available_) return sys::fail(KeysError::unavailable());
  const std::string account(id);
  GError* error = nullptr;
  // FALSE without an error means nothing matched: already gone counts as deleted.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(),
                             nullptr);
  if (error != nullptr) return sys::fail(failure("secret_password_clear_sync", error));
  return {};
}

}  // namespace core_keys::secret_service
