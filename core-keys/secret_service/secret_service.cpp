/*
 * Keeps saved passwords in the desktop's secret service through libsecret, which is loaded at run
 * time. Connecting fills a table of function pointers and probes the service once; if either step
 * fails the store holds no table, and put, get and remove answer "unavailable" before doing
 * anything else. Otherwise each call addresses an item by the service name and the id, and
 * converts a GError into the store's own error.
 */
#include "core-keys/secret_service/secret_service.hpp"

#include "sys/shared_library.hpp"

#include <libsecret/secret.h>

namespace core_keys::secret_service {

// Types only come from the headers; the program does not link the library, so each entry point
// is looked up by name once the library is loaded.
struct Library {
  decltype(&secret_service_get_sync) service_get_sync = nullptr;
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_password_store_binary_sync) store_binary_sync = nullptr;
  decltype(&secret_password_lookup_binary_sync) lookup_binary_sync = nullptr;
  decltype(&secret_password_clear_sync) clear_sync = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

namespace {

// The soname of the library's stable interface, as the package installs it.
constexpr const char* kLibsecret = "libsecret-1.so.0";

// None when the library or one of its entry points is missing.
std::shared_ptr<const Library> load_library() {
  const auto lib = sys::SharedLibrary::open(kLibsecret);
  if (!lib) return nullptr;
  auto library = std::make_shared<Library>();
  // GLib's two entry points come from a library libsecret depends on.
  const bool bound = lib->bind("secret_service_get_sync", library->service_get_sync) &&
                     lib->bind("secret_value_new", library->value_new) &&
                     lib->bind("secret_value_unref", library->value_unref) &&
                     lib->bind("secret_value_get", library->value_get) &&
                     lib->bind("secret_password_store_binary_sync", library->store_binary_sync) &&
                     lib->bind("secret_password_lookup_binary_sync", library->lookup_binary_sync) &&
                     lib->bind("secret_password_clear_sync", library->clear_sync) &&
                     lib->bind("g_object_unref", library->object_unref) &&
                     lib->bind("g_error_free", library->error_free);
  // The table is handed out only when complete, so code that holds a Library may call through its
  // pointers without null checks.
  if (!bound) return nullptr;
  return library;
}

// The schema is static because libsecret gets it by pointer. With DONT_MATCH_NAME, items are found
// by their two attributes alone, so one written by another tool under a different schema name
// still matches. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.kestrix.SavedPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes ownership of a GError and turns it into the store's error.
KeysError failure(const Library& library, const char* function, GError* error) {
  std::string text = function;
  // The message belongs to the GError, so it is copied before the error is freed. With no error
  // set, the function name alone is the text.
  if (error != nullptr) {
    text.append(": ").append(error->message);
    library.error_free(error);
  }
  return KeysError::os_store(std::move(text));
}

// Gives up one reference to a secret value at the end of the scope, early returns included. The
// value may be null, as after a lookup that found nothing. It keeps only a reference to the
// library, which must outlive it.
struct ValueRef {
  const Library& library;
  SecretValue* value;
  ~ValueRef() {
    if (value != nullptr) library.value_unref(value);
  }
};

}  // namespace

std::shared_ptr<SecretServiceStore> SecretServiceStore::connect(std::string service) {
  auto library = load_library();
  if (library) {
    GError* error = nullptr;
    // This only asks whether a service answers. The connection is released straight away, because
    // the password calls used later take no service object and find it themselves.
    SecretService* connection = library->service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (connection != nullptr) library->object_unref(connection);
    if (error != nullptr) library->error_free(error);
    // Dropping the table is what marks the store as unavailable. The pointer is compared only with
    // null here, since its reference was already given up above.
    if (connection == nullptr) library.reset();
  }
  return std::shared_ptr<SecretServiceStore>(new SecretServiceStore(std::move(service), std::move(library)));
}

Result<void> SecretServiceStore::put(std::string_view id, const Password& password) {
  if (!library_) return sys::fail(KeysError::unavailable());
  const Library& library = *library_;
  // A string_view need not end in a zero byte, and the C calls below need one, so the id is
  // copied. The same holds in get and remove.
  const std::string account(id);
  const auto bytes = password.bytes();
  // The library copies the secret into its own locked memory.
  ValueRef value{library, library.value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                            static_cast<gssize>(bytes.size()), "text/plain")};
  // The label is only what a keyring program shows to the user: service "S" and id "00aa" give "S
  // 00aa". Lookups do not use it.
  const std::string label = service_ + " " + account;
  GError* error = nullptr;
  // The attributes are variadic name and value pairs closed by a null pointer; without that end
  // mark the library would read past the arguments. A result of 0 is FALSE, meaning the store
  // failed.
  if (library.store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.value, nullptr, &error,
                                "service", service_.c_str(), "account", account.c_str(), nullptr) == 0)
    return sys::fail(failure(library, "secret_password_store_binary_sync", error));
  return {};
}

Result<std::optional<Password>> SecretServiceStore::get(std::string_view id) {
  if (!library_) return sys::fail(KeysError::unavailable());
  const Library& library = *library_;
  const std::string account(id);
  GError* error = nullptr;
  ValueRef value{library, library.lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                     "account", account.c_str(), nullptr)};
  // A failed lookup and one without a match both return null, so the error has to be checked
  // first. Otherwise a broken service would look like a password that was never saved.
  if (error != nullptr) return sys::fail(failure(library, "secret_password_lookup_binary_sync", error));
  if (value.value == nullptr) return std::optional<Password>();
  gsize length = 0;
  const gchar* data = library.value_get(value.value, &length);
  // The length is passed on explicitly, so the secret need not end in a zero byte. Bytes that are
  // not valid UTF-8 give a crypto error here, and the value is still released on that path.
  auto password = Password::from_utf8({reinterpret_cast<const std::uint8_t*>(data), length});
  if (!password) return sys::fail(KeysError(std::move(password).error()));
  return std::optional<Password>(std::move(*password));
}

Result<void> SecretServiceStore::remove(std::string_view id) {
  if (!library_) return sys::fail(KeysError::unavailable());
  const Library& library = *library_;
  const std::string account(id);
  GError* error = nullptr;
  // FALSE without an error means nothing matched: already gone counts as deleted.
  library.clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
  if (error != nullptr) return sys::fail(failure(library, "secret_password_clear_sync", error));
  return {};
}

}  // namespace core_keys::secret_service
