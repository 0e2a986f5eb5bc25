/*
 * Turns failures of the foreign-format helper and its client into two value types and renders them
 * as Ukrainian text. A frame that ends the whole operation goes through
 * `ForeignError::from_fatal`, while a frame about a single entry goes through
 * `EntryProblem::from_frame`, which builds on `from_code`. Each factory sets the kind and the
 * payload fields that belong to it, and the display switches read back those same fields, so a
 * kind and its payload have to be changed together.
 */
#include "foreign/error.hpp"

#include <sys/wait.h>

#include <cstring>

#include <fmt/format.h>

namespace foreign {

// Memory prints no number, because its factory leaves `limit_` at 0. The result is a fragment that
// `ForeignError::display` puts after its own prefix: `total(1000)` gives "сумарний обсяг 1000 Б"
// here.
std::string LimitKind::display() const {
  switch (kind_) {
    case Kind::Memory: return "памʼять процесу читання";
    case Kind::Total: return fmt::format("сумарний обсяг {} Б", limit_);
    case Kind::Entry: return fmt::format("обсяг запису {} Б", limit_);
    case Kind::Count: return fmt::format("кількість записів {}", limit_);
  }
  // Reached only when `kind_` holds none of the enumerators. With no default label, a compiler
  // that checks enum switches can point out a newly added kind.
  return {};
}

// The mapping loses information: twelve codes become nine kinds, since four of them share Helper.
// `method_` stays empty here; `from_frame` fills it.
EntryProblem EntryProblem::from_code(proto::ErrorCode code) {
  using proto::ErrorCode;
  switch (code) {
    case ErrorCode::EncryptedUnsupported: return EntryProblem(Kind::EncryptedUnsupported);
    case ErrorCode::NeedsPassword: return EntryProblem(Kind::NeedsPassword);
    case ErrorCode::WrongPassword: return EntryProblem(Kind::WrongPassword);
    case ErrorCode::Corrupt: return EntryProblem(Kind::Corrupt);
    case ErrorCode::ReadError: return EntryProblem(Kind::ReadError);
    // The same code in a fatal frame becomes a Limit error with the memory limit instead.
    case ErrorCode::ResourceLimit: return EntryProblem(Kind::OutOfMemory);
    case ErrorCode::UnsupportedFeature: return EntryProblem(Kind::FeatureUnsupported);
    // Rejected rather than Write, because Write displays a `std::error_code` and a bare protocol
    // code has none to give.
    case ErrorCode::WriteError: return EntryProblem(Kind::Rejected);
    case ErrorCode::UnsupportedFormat:
    case ErrorCode::Protocol:
    case ErrorCode::Sandbox:
    case ErrorCode::Internal: return EntryProblem(Kind::Helper);
  }
  // A value outside the enumerators, for instance one cast from a number, also ends as Helper.
  return EntryProblem(Kind::Helper);
}

EntryProblem EntryProblem::from_frame(const proto::ErrorFrame& frame) {
  EntryProblem problem = from_code(frame.code);
  // Equality compares every field, so the method is copied only for the one kind that displays it.
  // Two Corrupt problems stay equal even if their frames name different methods.
  if (problem.kind_ == Kind::FeatureUnsupported) problem.method_ = frame.method;
  return problem;
}

std::string EntryProblem::display() const {
  switch (kind_) {
    case Kind::NeedsPassword: return "потрібен пароль";
    case Kind::WrongPassword: return "невірний пароль";
    case Kind::EncryptedUnsupported: return "зашифровані записи цього формату не підтримуються";
    case Kind::FeatureUnsupported:
      // With "Deflate64" the text names the method; an empty name falls through to the general
      // sentence.
      if (!method_.empty()) return fmt::format("метод стиснення {} не підтримується", method_);
      return "можливість формату не підтримується";
    case Kind::Corrupt: return "запис пошкоджено";
    case Kind::ReadError: return "помилка читання";
    case Kind::OutOfMemory: return "не вистачило памʼяті процесу читання";
    case Kind::TooLarge: return fmt::format("запис більший за {} Б", limit_);
    case Kind::LongerThanDeclared: return "вміст довший за заявлений розмір";
    case Kind::ShorterThanDeclared: return "вміст коротший за заявлений розмір";
    case Kind::Write: return fmt::format("помилка запису: {}", io_.message());
    case Kind::Source: return fmt::format("джерело: {}", io_.message());
    case Kind::Rejected: return "запис не прийнято";
    case Kind::Helper: return "помилка процесу читання";
  }
  return {};
}

// Takes the raw status from waitpid, not an exit code. A child that called `_exit(3)` gives "код
// виходу 3", and one killed by signal 9 gives "сигнал 9 (SIGKILL)".
std::string exit_status_text(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    // The GNU call returns the abbreviation without its prefix, "KILL" for 9, which is why the
    // format adds "SIG". It returns null for a number with no abbreviation, and then only the
    // number is shown.
    const char* name = ::sigabbrev_np(signal);
    if (name == nullptr) return fmt::format("сигнал {}", signal);
    return fmt::format("сигнал {} (SIG{})", signal, name);
  }
  if (WIFEXITED(wait_status)) return fmt::format("код виходу {}", WEXITSTATUS(wait_status));
  // A status that is neither an exit nor a death by signal, such as a stopped child, is printed as
  // the raw integer.
  return fmt::format("стан {}", wait_status);
}

ForeignError ForeignError::helper_missing(std::filesystem::path path) {
  ForeignError error(Kind::HelperMissing);
  error.path_ = std::move(path);
  return error;
}

// The kind is not checked. Only Start, Open, Channel and TargetWrite print `io_`, so the code
// would not show in the text of another kind.
ForeignError ForeignError::io(Kind kind, std::error_code code) {
  ForeignError error(kind);
  error.io_ = code;
  return error;
}

ForeignError ForeignError::detailed(Kind kind, std::string detail) {
  ForeignError error(kind);
  error.detail_ = std::move(detail);
  return error;
}

// The format name goes into the display text, while the detail is seen only through `raw`.
ForeignError ForeignError::encrypted_unsupported(std::string format, std::string detail) {
  ForeignError error(Kind::EncryptedUnsupported);
  error.format_ = std::move(format);
  error.detail_ = std::move(detail);
  return error;
}

ForeignError ForeignError::limit(LimitKind limit) {
  ForeignError error(Kind::Limit);
  error.limit_ = limit;
  return error;
}

ForeignError ForeignError::timeout(std::uint64_t seconds) {
  ForeignError error(Kind::Timeout);
  error.seconds_ = seconds;
  return error;
}

ForeignError ForeignError::crashed(std::string status, std::string stderr_tail) {
  ForeignError error(Kind::Crashed);
  error.status_ = std::move(status);
  error.detail_ = std::move(stderr_tail);
  return error;
}

ForeignError ForeignError::cancelled() { return ForeignError(Kind::Cancelled); }

// Each code gets its own kind here, unlike in `EntryProblem::from_code`.
ForeignError ForeignError::from_fatal(const proto::ErrorFrame& fatal) {
  using proto::ErrorCode;
  switch (fatal.code) {
    case ErrorCode::UnsupportedFormat: return detailed(Kind::Unsupported, fatal.detail);
    case ErrorCode::EncryptedUnsupported: return encrypted_unsupported(fatal.format, fatal.detail);
    case ErrorCode::NeedsPassword: return detailed(Kind::NeedsPassword, fatal.detail);
    case ErrorCode::WrongPassword: return detailed(Kind::WrongPassword, fatal.detail);
    case ErrorCode::Corrupt: return detailed(Kind::Corrupt, fatal.detail);
    case ErrorCode::ReadError: return detailed(Kind::ReadError, fatal.detail);
    // The frame's detail is dropped, so `raw` falls back to the display text and all such errors
    // compare equal.
    case ErrorCode::ResourceLimit: return limit(LimitKind::memory());
    case ErrorCode::Protocol: return detailed(Kind::Protocol, fatal.detail);
    case ErrorCode::Sandbox: return detailed(Kind::Sandbox, fatal.detail);
    case ErrorCode::Internal: return detailed(Kind::Internal, fatal.detail);
    case ErrorCode::UnsupportedFeature: return detailed(Kind::FeatureUnsupported, fatal.detail);
    case ErrorCode::WriteError: return detailed(Kind::WriteFailed, fatal.detail);
  }
  return detailed(Kind::Internal, fatal.detail);
}

ForeignError ForeignError::from_proto(const proto::ProtoError& error) {
  // Keeping the `std::error_code` lets callers still test for a particular I/O failure through
  // `io_error`.
  if (error.kind() == proto::ProtoError::Kind::Io) return io(Kind::Channel, error.io_error());
  return detailed(Kind::Protocol, error.display());
}

std::string ForeignError::display() const {
  switch (kind_) {
    case Kind::HelperMissing: return fmt::format("немає програми читання чужих форматів: {}", path_.string());
    case Kind::Start: return fmt::format("не вдалося запустити процес читання: {}", io_.message());
    case Kind::Open: return fmt::format("не вдалося відкрити архів: {}", io_.message());
    case Kind::Unsupported: return "формат не підтримується";
    case Kind::FeatureUnsupported: return "можливість формату не підтримується";
    case Kind::EncryptedUnsupported: return fmt::format("зашифровані архіви {} не підтримуються", format_);
    case Kind::NeedsPassword: return "потрібен пароль";
    case Kind::WrongPassword: return "невірний пароль";
    case Kind::Corrupt: return "архів пошкоджено";
    case Kind::ReadError: return "помилка читання архіву";
    case Kind::Limit: return fmt::format("перевищено межу: {}", limit_.display());
    case Kind::Timeout: return fmt::format("перевищено час обробки {} с", seconds_);
    case Kind::Crashed: return fmt::format("процес читання завершився аварійно: {}", status_);
    case Kind::Protocol: return fmt::format("порушено протокол обміну: {}", detail_);
    case Kind::Sandbox: return "не вдалося обмежити права процесу читання";
    case Kind::Internal: return "внутрішня помилка процесу читання";
    case Kind::Channel: return fmt::format("канал з процесом читання: {}", io_.message());
    case Kind::WriteFailed: return "не вдалося записати архів";
    case Kind::TargetWrite: return fmt::format("запис результату: {}", io_.message());
    case Kind::Cancelled: return "скасовано";
  }
  return {};
}

std::string ForeignError::raw() const {
  switch (kind_) {
    case Kind::Unsupported:
    case Kind::FeatureUnsupported:
    case Kind::EncryptedUnsupported:
    case Kind::NeedsPassword:
    case Kind::WrongPassword:
    case Kind::Corrupt:
    case Kind::ReadError:
    case Kind::Sandbox:
    case Kind::Internal:
    case Kind::WriteFailed:
    case Kind::Crashed: return detail_;
    // Protocol comes here because its display text already contains the detail. A kind added later
    // also lands here until it is listed above.
    default: return display();
  }
}

}  // namespace foreign
