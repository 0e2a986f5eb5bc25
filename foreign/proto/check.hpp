#pragma once

// The comparison of this program's protocol numbers with the format table's [ipc] section. Both
// the client and the helper make it at start: a helper built from another table would speak a
// dialect the client misreads.

#include <string>
#include <vector>

#include "registry/format/raw.hpp"
#include "sys/result.hpp"

namespace foreign::proto {

class IpcMismatch {
 public:
  explicit IpcMismatch(std::vector<std::string> messages) : messages_(std::move(messages)) {}
  [[nodiscard]] const std::vector<std::string>& messages() const { return messages_; }
  // "протокол не узгоджений з реєстром: " and the mismatches joined with "; ".
  [[nodiscard]] std::string display() const;

 private:
  std::vector<std::string> messages_;
};

// Compares the version, the frame ids, the six records' tag tables (name, id, type, repeat) and
// the ops, kinds and error codes; every disagreement is one message, none is left out.
sys::Result<void, IpcMismatch> check_ipc(const registry::format::Ipc& table);

}  // namespace foreign::proto
