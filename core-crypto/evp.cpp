/*
 * Loads libcrypto at run time and fills a table of its entry points, so that callers reach OpenSSL
 * through function pointers instead of linking it. The result of the single attempt is kept in a
 * static, whether it succeeded or not, and concurrent first callers wait for it. A null result
 * therefore stands until the process ends.
 */
#include "core-crypto/evp.hpp"

#include "sys/shared_library.hpp"

#include <memory>

namespace core_crypto::evp {
namespace {

// The soname of OpenSSL 3's libcrypto, as the package installs it.
constexpr const char* kLibcrypto = "libcrypto.so.3";

std::unique_ptr<const Library> load() {
  const auto lib = sys::SharedLibrary::open(kLibcrypto);
  if (!lib) return nullptr;
  auto library = std::make_unique<Library>();
  // The chain stops at the first name that fails to bind. A partly filled table is then dropped,
  // so a non-null Library has each of its pointers set.
  const bool bound = lib->bind("EVP_aes_256_gcm", library->aes_256_gcm) &&
                     lib->bind("EVP_CIPHER_get_key_length", library->cipher_key_length) &&
                     lib->bind("EVP_CIPHER_get_iv_length", library->cipher_iv_length) &&
                     lib->bind("EVP_CIPHER_CTX_new", library->ctx_new) &&
                     lib->bind("EVP_CIPHER_CTX_free", library->ctx_free) &&
                     lib->bind("EVP_CIPHER_CTX_ctrl", library->ctx_ctrl) &&
                     lib->bind("EVP_EncryptInit_ex", library->encrypt_init) &&
                     lib->bind("EVP_EncryptUpdate", library->encrypt_update) &&
                     lib->bind("EVP_EncryptFinal_ex", library->encrypt_final) &&
                     lib->bind("EVP_DecryptInit_ex", library->decrypt_init) &&
                     lib->bind("EVP_DecryptUpdate", library->decrypt_update) &&
                     lib->bind("EVP_DecryptFinal_ex", library->decrypt_final);
  if (!bound) return nullptr;
  return library;
}

}  // namespace

const Library* library() {
  // Loaded once, then only read: the loader's own table of the library, in effect.
  static const std::unique_ptr<const Library> loaded = load();
  return loaded.get();
}

}  // namespace core_crypto::evp
