/*
 * Supplies tests with temporary folders, whole-file reads and writes, password conversion and
 * low-cost file settings.
 */
#pragma once

// Test-only helpers: a private folder, file reading, passwords, cheap key-derivation settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core-crypto/secret.hpp"
#include "core-keys/file_store.hpp"

namespace kx_test {

inline std::filesystem::path fresh_folder(const std::string& tag) {
  // mkdtemp overwrites the six X characters in place, so the template must be a mutable string;
  // afterwards it holds the folder's real path.
  std::string templ = (std::filesystem::temp_directory_path() / ("kx-keys-" + tag + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return templ;
}

inline std::string slurp(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& path, const std::string& text) {
  // Replaces former content; the temporary stream closes at the end of the statement, so the text
  // is written out before the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

inline core_crypto::Password pw(const char* text) { return core_crypto::Password::create(text).value(); }

inline std::string text_of(const core_crypto::Password& password) {
  return {reinterpret_cast<const char*>(password.bytes().data()), password.size()};
}

// Argon2id costs of a few KiB, so sanitizer builds stay quick.
inline core_keys::file::FileSettings cheap_file_settings() {
  return {"Kestrix.keys.1", 1, core_crypto::vault::KdfParams{8, 1, 1}, {64, 2}};
}

inline bool have_python_tomllib() {
  // A missing interpreter also gives a non-zero status and counts as no tomllib.
  return std::system("/usr/bin/python3 -c 'import tomllib' >/dev/null 2>&1") == 0;
}

}  // namespace kx_test
