#pragma once

// The one error type of core_recovery. Each kind carries only the fields its display text needs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core-crypto/error.hpp"
#include "core-recovery/io_error.hpp"

namespace core_recovery {

enum class RecErrorKind {
  RegistryMismatch,
  NotPreset,
  Io,
  Crypto,
  Header,
  UnknownCritical,
  Variant,
  BadGeometry,
  BothCopies,
  HiddenNeedsKeys,
  ParityShort,
  Cancelled,
  WorkerPanic,
};

struct RecError {
  RecErrorKind kind = RecErrorKind::RegistryMismatch;
  std::string message;                // RegistryMismatch, Header, BadGeometry
  std::uint8_t pct = 0;               // NotPreset
  std::vector<std::uint8_t> presets;  // NotPreset
  std::string what;                   // Io: what was being read or written
  std::uint64_t offset = 0;           // Io
  IoError io;                         // Io: the platform error
  std::optional<core_crypto::CryptoError> crypto;  // Crypto, carried unchanged
  std::uint64_t value = 0;            // UnknownCritical: tag; Variant: id
  std::uint64_t lost = 0;             // ParityShort
  std::uint64_t intact = 0;           // ParityShort

  static RecError registry_mismatch(std::string message);
  static RecError not_preset(std::uint8_t pct, std::vector<std::uint8_t> presets);
  static RecError io_failure(std::string what, std::uint64_t offset, IoError source);
  static RecError crypto_failure(core_crypto::CryptoError failure);
  static RecError header(std::string message);
  static RecError unknown_critical(std::uint64_t tag);
  static RecError variant(std::uint64_t id);
  static RecError bad_geometry(std::string message);
  static RecError both_copies();
  static RecError hidden_needs_keys();
  static RecError parity_short(std::uint64_t lost, std::uint64_t intact);
  static RecError cancelled();
  static RecError worker_panic();

  [[nodiscard]] std::string display() const;
};

}  // namespace core_recovery
