#include "core-crypto/evp.hpp"

#include <memory>

#include <dlfcn.h>

namespace core_crypto::evp {
namespace {

// The soname of OpenSSL 3's libcrypto, as the package installs it.
constexpr const char* kLibcrypto = "libcrypto.so.3";

template <class Fn>
bool bind(void* handle, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(handle, name));
  return slot != nullptr;
}

std::unique_ptr<const Library> load() {
  void* handle = ::dlopen(kLibcrypto, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return nullptr;
  auto library = std::make_unique<Library>();
  const bool bound = bind(handle, "EVP_aes_256_gcm", library->aes_256_gcm) &&
                     bind(handle, "EVP_CIPHER_get_key_length", library->cipher_key_length) &&
                     bind(handle, "EVP_CIPHER_get_iv_length", library->cipher_iv_length) &&
                     bind(handle, "EVP_CIPHER_CTX_new", library->ctx_new) &&
                     bind(handle, "EVP_CIPHER_CTX_free", library->ctx_free) &&
                     bind(handle, "EVP_CIPHER_CTX_ctrl", library->ctx_ctrl) &&
                     bind(handle, "EVP_EncryptInit_ex", library->encrypt_init) &&
                     bind(handle, "EVP_EncryptUpdate", library->encrypt_update) &&
                     bind(handle, "EVP_EncryptFinal_ex", library->encrypt_final) &&
                     bind(handle, "EVP_DecryptInit_ex", library->decrypt_init) &&
                     bind(handle, "EVP_DecryptUpdate", library->decrypt_update) &&
                     bind(handle, "EVP_DecryptFinal_ex", library->decrypt_final);
  // RTLD_NODELETE keeps the library mapped after the handle is closed.
  ::dlclose(handle);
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
