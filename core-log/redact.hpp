#pragma once

// Texts that must never reach a log file. Each is kept in guarded memory and replaced, wherever
// it occurs in a text the log writes, by the mark (the catalogue's "log.redacted").

#include "core-crypto/secret.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace core_log {

class Redactor {
 public:
  explicit Redactor(std::string mark) : mark_(std::move(mark)) {}

  // Hides `text` from now on; texts are applied in the order they were added.
  void add(core_crypto::Guarded text) { sensitive_.push_back(std::move(text)); }

  // `text` with every occurrence of every hidden text replaced by the mark. Occurrences are
  // taken left to right without overlap; a later text may match what an earlier replacement
  // produced. An empty hidden text matches before every character and at the end.
  [[nodiscard]] std::string redact(std::string_view text) const;

  [[nodiscard]] const std::string& mark() const { return mark_; }
  [[nodiscard]] bool empty() const { return sensitive_.empty(); }

 private:
  std::string mark_;
  std::vector<core_crypto::Guarded> sensitive_;
};

}  // namespace core_log
