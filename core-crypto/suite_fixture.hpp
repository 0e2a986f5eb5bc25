#pragma once

// Tests and benchmarks only: the cipher suite's input as the shipped format table and settings
// give it, and a variant whose Argon2id costs are small enough for sanitizer builds.

#include "core-crypto/suite.hpp"

namespace kx_test {

inline core_crypto::suite::SuiteTable shipped_suite_table() {
  using namespace core_crypto::suite;
  using B = TlvType::Base;
  SuiteTable t;
  t.key_len = 32;
  t.nonce_len = 24;
  t.gcm_nonce_len = 12;
  t.tag_len = 16;
  t.hash_len = 32;
  t.fmk_len = 32;
  t.salt_len = 16;
  t.archive_id_len = 16;
  t.entry_nonce_len = 16;
  t.stream_block_len = 64;
  t.argon2_version = 0x13;
  t.suites = {{"none", 0}, {"xchacha20poly1305_blake3_argon2id", 1}, {"aes256gcm_blake3_argon2id", 2}};
  t.header_tags = {{"archive_id", TlvType::fixed(16)}, {"optional_features", {B::U64, 0}},
                   {"crypto_suite", {B::U16, 0}},      {"created", {B::I64, 0}},
                   {"chunk_size_log2", {B::U8, 0}},    {"creator", {B::Bytes, 0}},
                   {"key_slot", {B::Bytes, 0}},        {"key_commit", TlvType::fixed(32)},
                   {"sealed", {B::Bytes, 0}},          {"version", TlvType::fixed(4)},
                   {"required_features", {B::U64, 0}}, {"padding", {B::Bytes, 0}},
                   {"header_check", TlvType::fixed(16)}};
  t.slot_tags = {{"slot_type", {B::U16, 0}},
                 {"params", {B::Bytes, 0}},
                 {"wrap_nonce", TlvType::fixed(24)},
                 {"wrapped_fmk", TlvType::fixed(48)}};
  t.slot_types = {{1, "password", Status::V1},
                  {2, "password_keyfile", Status::Reserved},
                  {3, "recipient_hybrid", Status::Reserved},
                  {4, "shamir_share", Status::Reserved},
                  {5, "keyfile", Status::Reserved}};
  using namespace std::string_literals;
  t.ad = {{"seal", "KSXseal\0"s},   {"slot", "KSXslot\0"s},   {"hide", "KSXhide\0"s},
          {"header", "KSXheadr"s},  {"trailer", "KSXtrail"s}, {"data", "KSXdata\0"s},
          {"signature", "KSXsigns"s}, {"recovery", "KSXrecov"s}};
  t.subkeys = {{"DK", "data"}, {"MK", "meta"}, {"RK", "recovery"}, {"PK", "parity"}, {"commit", "commit"}};
  t.kdf_contexts = {{"data", "KSX v1 data key"},
                    {"meta", "KSX v1 meta key"},
                    {"recovery", "KSX v1 recovery key"},
                    {"parity", "KSX v1 parity key"},
                    {"commit", "KSX v1 key commitment"},
                    {"hidden_slot", "KSX v1 hidden slot key"},
                    {"hybrid", "KSX v1 hybrid slot key"},
                    {"keyfile", "KSX v1 keyfile slot key"},
                    {"gcm_subkey", "KSX v1 gcm subkey"},
                    {"gcm_stream", "KSX v1 gcm stream"}};
  const std::vector<std::pair<std::string, std::uint64_t>> fields = {
      {"major", 2},        {"minor", 2},         {"required_features", 8}, {"fmk", 32},
      {"header_off", 8},   {"header_len", 4},    {"header_nonce", 24},     {"trailer_off", 8},
      {"trailer_len", 4},  {"trailer_nonce", 24}, {"recovery_off", 8},     {"recovery_len", 8},
      {"reserved", 84}};
  std::uint64_t offset = 0;
  for (const auto& [name, size] : fields) {
    t.hidden_slot_fields.push_back({name, offset, size});
    offset += size;
  }
  t.hidden_profiles = {{1, "H1", 4, 256, 262144, 3, 1}, {2, "H2", 4, 256, 1048576, 4, 1}};
  t.format_major = 1;
  t.write_suite = "aes256gcm_blake3_argon2id";
  t.kdf_profiles = {{"standard", {262144, 3, 1}}, {"strong", {1048576, 4, 1}}, {"test", {1024, 1, 1}}};
  t.slots_max = 64;
  t.kdf_mem_max_kib = 4194304;
  t.kdf_t_max = 32;
  return t;
}

// The shipped shape with Argon2id costs of a few KiB: H1 and H2 differ in cost as shipped, and
// the memory and pass limits sit just above the "test" profile so their edges are cheap to try.
inline core_crypto::suite::SuiteTable cheap_suite_table() {
  auto t = shipped_suite_table();
  t.hidden_profiles = {{1, "H1", 4, 256, 8, 1, 1}, {2, "H2", 4, 256, 16, 1, 1}};
  t.kdf_profiles = {{"test", {8, 1, 1}}};
  t.kdf_mem_max_kib = 64;
  t.kdf_t_max = 2;
  return t;
}

inline core_crypto::KdfProfile cheap_kdf() { return {8, 1, 1}; }

}  // namespace kx_test
