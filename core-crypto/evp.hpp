#pragma once

// OpenSSL's AES-256-GCM, the path for processors without AES instructions. libcrypto is large
// (some 20,000 relocations for the loader), and nearly every processor today takes libsodium's
// path, so the programs do not link it: it is loaded the first time the portable path is
// chosen, and stays loaded.

#include <openssl/evp.h>

namespace core_crypto::evp {

// The entry points the portable path calls, looked up by name in the loaded library.
struct Library {
  decltype(&EVP_aes_256_gcm) aes_256_gcm = nullptr;
  decltype(&EVP_CIPHER_get_key_length) cipher_key_length = nullptr;
  decltype(&EVP_CIPHER_get_iv_length) cipher_iv_length = nullptr;
  decltype(&EVP_CIPHER_CTX_new) ctx_new = nullptr;
  decltype(&EVP_CIPHER_CTX_free) ctx_free = nullptr;
  decltype(&EVP_CIPHER_CTX_ctrl) ctx_ctrl = nullptr;
  decltype(&EVP_EncryptInit_ex) encrypt_init = nullptr;
  decltype(&EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&EVP_EncryptFinal_ex) encrypt_final = nullptr;
  decltype(&EVP_DecryptInit_ex) decrypt_init = nullptr;
  decltype(&EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&EVP_DecryptFinal_ex) decrypt_final = nullptr;
};

// The library, loaded on the first call (any thread); nullptr when the system lacks it or one of
// its entry points. Never unloaded, so the pointer stays good for the life of the process.
[[nodiscard]] const Library* library();

}  // namespace core_crypto::evp
