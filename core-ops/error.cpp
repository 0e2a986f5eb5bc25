/*
 * Turns a failed run into one error value and gives the texts and codes that describe it. The
 * named factories go through create, which sets kind, key and detail, and then add arguments with
 * the builders; each builder takes an expiring error and hands it on, so calls chain. The two
 * mapping functions at the top and the cryptography one at the end are plain switches with no
 * state. For lack of space, the user's message and the log's detail are made by two separate
 * functions from the same three figures.
 */
#include "core-ops/error.hpp"

#include "core-ops/util.hpp"
#include "registry/registry.hpp"

#include <algorithm>
#include <cerrno>

namespace core_ops {

// The switch has no default label, so a compiler can warn when a new kind is left out. A value
// outside the enumerators falls through to "failed".
std::string_view fail_kind_name(FailKind kind) {
  switch (kind) {
    case FailKind::Usage: return "usage";
    case FailKind::WrongPassword: return "wrong_password";
    case FailKind::Damaged: return "damaged";
    case FailKind::NeedsNewer: return "needs_newer";
    case FailKind::NoSpace: return "no_space";
    case FailKind::NotSupported: return "not_supported";
    case FailKind::Declined: return "declined";
    case FailKind::Failed: return "failed";
  }
  return "failed";
}

// The number comes from the caller's table, not from the enumerator: a changed table changes the
// result at once.
std::uint8_t exit_code(FailKind kind, const registry::defaults::ExitCodes& codes) {
  switch (kind) {
    case FailKind::Usage: return codes.usage;
    case FailKind::WrongPassword: return codes.wrong_password;
    case FailKind::Damaged: return codes.damaged;
    case FailKind::NeedsNewer: return codes.needs_newer;
    case FailKind::NoSpace: return codes.no_space;
    case FailKind::NotSupported: return codes.not_supported;
    case FailKind::Declined: return codes.declined;
    case FailKind::Failed: return codes.failed;
  }
  return codes.failed;
}

// The key is kept as a view and must outlive the error, which string literals do. The detail is
// copied, so a temporary may be passed.
OpError OpError::create(FailKind kind, std::string_view msg_id, std::string_view detail) {
  return OpError{kind, msg_id, {}, std::string(detail)};
}

OpError OpError::target_unavailable(const std::filesystem::path& path, const std::error_code& error) {
  std::string shown = registry::display_path(path);
  // The detail copies the shown path here, before the path is moved into the argument below.
  std::string detail = shown + ": " + error.message();
  return create(FailKind::Failed, "error.target_unavailable", detail)
      .with_string("path", std::move(shown));
}

OpError OpError::no_space(std::uint64_t need, std::uint64_t reserve, std::uint64_t free,
                          const core_log::Catalog& catalog) {
  auto message = no_space_message(need, reserve, free, catalog);
  auto error = create(FailKind::NoSpace, message.key, no_space_detail(need, reserve, free));
  // Builders accept only rvalues and return a fresh value, so each round moves the error out and
  // assigns the result back.
  for (auto& arg : message.args) error = std::move(error).with_string(arg.name, std::move(arg.text));
  return error;
}

// With need 100 and reserve 30 the work shown is 70. A need not above the reserve gives 0 instead
// of wrapping round as an unsigned difference would.
NoSpaceMessage no_space_message(std::uint64_t need, std::uint64_t reserve, std::uint64_t free,
                                const core_log::Catalog& catalog) {
  // The reserve is no part of what the work needs: shown as one sum, a 6-byte file seemed to
  // need a gigabyte.
  const std::uint64_t work = need > reserve ? need - reserve : 0;
  // Key and arguments hang on the same test of the reserve: the reserve argument is added below
  // only when the key with that placeholder was chosen.
  NoSpaceMessage message{reserve == 0 ? "error.no_space" : "error.no_space_reserve", {}};
  message.args.emplace_back("need", util::human(work, catalog));
  if (reserve > 0) message.args.emplace_back("reserve", util::human(reserve, catalog));
  message.args.emplace_back("free", util::human(free, catalog));
  return message;
}

// The default condition maps a system ENOSPC to its generic form. The category is compared too,
// since another category may use the same number for something else.
bool out_of_space(const std::error_code& error) {
  const auto condition = error.default_error_condition();
  return condition.category() == std::generic_category() &&
         (condition.value() == ENOSPC || condition.value() == EDQUOT);
}

// Unlike the user's message, the need here still includes the reserve: 100, 30 and 50 are written
// as they are.
std::string no_space_detail(std::uint64_t need, std::uint64_t reserve, std::uint64_t free) {
  return "потрібно " + std::to_string(need) + " Б (із них запас " + std::to_string(reserve) + " Б), вільно " +
         std::to_string(free) + " Б";
}

// The argument is appended in place and the whole error then moved out, so the object called on
// must not be read afterwards.
OpError OpError::with_str(std::string_view name, std::string_view text) && {
  args.emplace_back(name, text);
  return std::move(*this);
}

OpError OpError::with_string(std::string_view name, std::string text) && {
  args.emplace_back(name, std::move(text));
  return std::move(*this);
}

OpError OpError::with_path(std::string_view name, const std::filesystem::path& path) && {
  return std::move(*this).with_string(name, registry::display_path(path));
}

OpError OpError::with_count(std::string_view name, std::uint64_t count) && {
  return std::move(*this).with_string(name, std::to_string(count));
}

// The byte is promoted to int, so 7 becomes the text "7" and not a character.
OpError OpError::with_u8(std::string_view name, std::uint8_t value) && {
  return std::move(*this).with_string(name, std::to_string(value));
}

// An argument already present keeps its value, so an error that names an entry gains only the
// path. A second call adds nothing.
OpError OpError::naming(const std::filesystem::path& subject) && {
  for (const std::string_view name : {"name", "path"}) {
    const bool given = std::any_of(args.begin(), args.end(), [&](const MsgArg& arg) { return arg.name == name; });
    if (!given) args.emplace_back(name, registry::display_path(subject));
  }
  return std::move(*this);
}

// Many kinds share one key, so the key alone does not tell them apart. A new kind needs a case
// here, or it ends as damage.
std::string_view crypto_msg_id(const core_crypto::CryptoError& error) {
  using Kind = core_crypto::CryptoError::Kind;
  switch (error.kind()) {
    case Kind::SodiumInit:
    case Kind::SecureAlloc:
      return "error.crypto_unavailable";
    case Kind::Registry:
    case Kind::UnknownProfile:
      return "error.settings_invalid";
    case Kind::WrongPassword:
      return "error.wrong_password";
    // No hidden slot opened: either the password is wrong or a newer version made the archive.
    case Kind::HiddenNotFound:
      return "error.wrong_password_or_newer";
    case Kind::ReservedSlotType:
    case Kind::UnknownSlotType:
    case Kind::NoUsableSlot:
    case Kind::Version:
    case Kind::KdfParallelism:
    case Kind::UnsupportedSuite:
      return "app.update_required";
    // A slot that asks more memory than the machine has is refused before it is derived.
    case Kind::KdfFailed:
    case Kind::KdfMemory:
      return "error.kdf_failed";
    // Seen only when a run is not reported as cancelled already.
    case Kind::Cancelled:
      return "summary.failed";
    case Kind::Length:
    case Kind::KdfBounds:
    case Kind::SlotDamaged:
    case Kind::TooManySlots:
    case Kind::NoSlots:
    case Kind::NoKeyCommit:
    case Kind::AuthFailed:
    case Kind::HiddenFull:
      return "error.damaged";
  }
  return "error.damaged";
}

}  // namespace core_ops
