// The conversions of recovery, cryptography and I/O failures met while writing and checking
// recovery records.

#include "core-ops/error.hpp"

#include "core-recovery/error.hpp"

#include <fmt/format.h>

namespace core_ops {

// Picks a fail kind and message id for each recovery error and keeps the displayed text as the
// detail. The switch has no default, so compilers that warn about unhandled enum values will point
// here when a kind is added.
OpError OpError::from_recovery(const core_recovery::RecError& error) {
  using Kind = core_recovery::RecErrorKind;
  const std::string detail = error.display();
  switch (error.kind) {
    case Kind::RegistryMismatch: return create(FailKind::Damaged, "error.settings_invalid", detail);
    case Kind::NotPreset:
      return create(FailKind::Damaged, "error.recovery_percent", detail).with_u8("pct", error.pct);
    case Kind::Io: return create(FailKind::Failed, "error.recovery_io", detail);
    case Kind::Crypto:
      // The underlying cause is optional. When present it selects the message; otherwise the
      // failure is reported as a damaged recovery area.
      if (error.crypto) return create(FailKind::Damaged, crypto_msg_id(*error.crypto), detail);
      return create(FailKind::Damaged, "error.recovery_area_damaged", detail);
    case Kind::Header:
    case Kind::BadGeometry:
    case Kind::BothCopies: return create(FailKind::Damaged, "error.recovery_area_damaged", detail);
    case Kind::UnknownCritical:
    case Kind::Variant: return create(FailKind::NeedsNewer, "app.update_required", detail);
    case Kind::HiddenNeedsKeys: return create(FailKind::WrongPassword, "error.wrong_password", detail);
    // The message needs both numbers, so `lost` and `intact` travel as arguments, the latter under
    // the name `spare`.
    case Kind::ParityShort:
      return create(FailKind::Damaged, "error.parity_too_many_lost", detail)
          .with_count("lost", error.lost)
          .with_count("spare", error.intact);
    case Kind::Cancelled: return create(FailKind::Failed, "summary.failed", detail);
    case Kind::WorkerPanic: return create(FailKind::Damaged, "summary.failed", detail);
  }
  // Reached only if `kind` holds a value outside the cases above.
  return create(FailKind::Failed, "summary.failed", detail);
}

// The caller chooses the kind and message; the cryptography error supplies only the detail text.
OpError OpError::from_crypto(FailKind kind, std::string_view msg_id, const core_crypto::CryptoError& error) {
  return create(kind, msg_id, error.display());
}

OpError OpError::from_io(const std::filesystem::path& path, std::string_view io_text) {
  return create(FailKind::Failed, "error.target_unavailable", io_text).with_path("path", path);
}

}  // namespace core_ops
