/*
 * Turns failures of foreign-format calls into message keys and texts, and supplies the reader used
 * when no client is installed. NoForeign gives ForeignError::unavailable() as its failure, and
 * OpError::from_foreign carries key, text and failure kind over into an operation's error.
 */
#include "core-ops/foreign.hpp"

namespace core_ops::foreign {

// The view points at a literal or at the key given to mapped, which is held without a copy and so
// has to outlive the error.
std::string_view ForeignError::msg_id() const {
  switch (kind_) {
    case Kind::Unavailable: return "ops.foreign_unavailable";
    case Kind::Damaged: return "error.damaged";
    case Kind::Read: return "error.foreign_read";
    case Kind::Mapped: return msg_id_;
  }
  return msg_id_;
}

// damaged("x") reads as the fixed prefix followed by x, while a Mapped error shows its detail
// alone.
std::string ForeignError::display() const {
  switch (kind_) {
    case Kind::Unavailable: return "читач чужих форматів недоступний";
    case Kind::Damaged: return "чужий архів пошкоджено: " + detail_;
    case Kind::Read: return "процес читання: " + detail_;
    case Kind::Mapped: return detail_;
  }
  return detail_;
}

Result<std::vector<ForeignItem>> NoForeign::list(const std::filesystem::path&, std::string_view,
                                                 const core_crypto::Password*) const {
  return sys::fail(ForeignError::unavailable());
}

Result<std::uint64_t> NoForeign::read(const std::filesystem::path&, std::string_view, const core_crypto::Password*,
                                      std::size_t, ByteSink&) const {
  return sys::fail(ForeignError::unavailable());
}

Result<void> NoForeign::extract(const std::filesystem::path&, std::string_view, const core_crypto::Password*,
                                std::span<const std::size_t> wanted, std::uint64_t, const Consumer&) const {
  // Checked first, so a caller with nothing to extract sees no error.
  if (wanted.empty()) return {};
  return sys::fail(ForeignError::unavailable());
}

Result<CreateOutcome> NoForeign::create(const ForeignCreate&, std::span<const ForeignNewEntry>,
                                        const CreateSources&, Output&) const {
  return sys::fail(ForeignError::unavailable());
}

}  // namespace core_ops::foreign

namespace core_ops {

OpError OpError::from_foreign(const foreign::ForeignError& error, const std::filesystem::path& archive,
                              std::string_view format) {
  return OpError::create(error.fail_kind(), error.msg_id(), error.display())
      .with_str("format", format)
      .naming(archive);
}

}  // namespace core_ops
