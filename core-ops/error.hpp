#pragma once

// How a run fails: one error value with a message key and its arguments for the user, a detail
// text for the log only, and the failure class that the front ends turn into exit codes and
// wording. Every error path of the operations ends in exactly one FailKind.

#include "core-crypto/error.hpp"
#include "core-log/catalog.hpp"
#include "registry/defaults/cli.hpp"
#include "registry/messages.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace core_recovery {
struct RecError;
}  // namespace core_recovery

namespace core_ops {

namespace foreign {
class ForeignError;
}  // namespace foreign

// The values are fixed: front ends and JSON results name them.
enum class FailKind : std::uint8_t {
  Usage = 0,          // the request itself is wrong
  WrongPassword = 1,  // no password, or it does not open the archive
  Damaged = 2,
  NeedsNewer = 3,     // the archive needs a newer version of the program
  NoSpace = 4,        // not enough free space, or a file too large for the target
  NotSupported = 5,
  Declined = 6,       // the user did not confirm
  Failed = 7,         // anything else: input and output, internal errors
};

// "usage", "wrong_password", … : the key of [cli.exit] and the text of JSON results.
[[nodiscard]] std::string_view fail_kind_name(FailKind kind);

// The exit status [cli.exit] gives a failed run of this kind.
[[nodiscard]] std::uint8_t exit_code(FailKind kind, const registry::defaults::ExitCodes& codes);

// One message argument: a fixed placeholder name and its value as text.
using MsgArg = registry::messages::Arg;

struct OpError {
  FailKind kind = FailKind::Failed;
  std::string_view msg_id;    // a key of the catalogue, a fixed text of the program
  std::vector<MsgArg> args;   // in the order they were added
  std::string detail;         // for the operation log only; may be empty

  // An error without arguments.
  [[nodiscard]] static OpError create(FailKind kind, std::string_view msg_id, std::string_view detail);

  // The argument `path` is the path as text, the detail that text, ": " and the system's text.
  [[nodiscard]] static OpError target_unavailable(const std::filesystem::path& path,
                                                  const std::error_code& error);

  // A failed foreign-format call: the key and kind of the error, the arguments `format` and
  // then `path`, and the error's display text as detail (core-ops/foreign.hpp).
  [[nodiscard]] static OpError from_foreign(const foreign::ForeignError& error, const std::filesystem::path& archive,
                                            std::string_view format);

  // Errors of the recovery records (core-ops/recovery/errors.cpp): the key and kind of the
  // recovery error's table, its display text as detail.
  [[nodiscard]] static OpError from_recovery(const core_recovery::RecError& error);
  // A cryptography failure under the key and kind the caller chose.
  [[nodiscard]] static OpError from_crypto(FailKind kind, std::string_view msg_id,
                                           const core_crypto::CryptoError& error);
  // "error.target_unavailable", kind failed, argument `path`, the I/O error's text as detail.
  [[nodiscard]] static OpError from_io(const std::filesystem::path& path, std::string_view io_text);
  // Kind no_space, the message of no_space_message: `need` includes `reserve` (the part of the
  // need kept free), the exact figures in the detail.
  [[nodiscard]] static OpError no_space(std::uint64_t need, std::uint64_t reserve, std::uint64_t free,
                                        const core_log::Catalog& catalog);

  // Builders: each appends one argument and hands the error on.
  [[nodiscard]] OpError with_str(std::string_view name, std::string_view text) &&;
  [[nodiscard]] OpError with_string(std::string_view name, std::string text) &&;
  // Bytes that are not UTF-8 become the replacement character.
  [[nodiscard]] OpError with_path(std::string_view name, const std::filesystem::path& path) &&;
  // Decimal digits without grouping.
  [[nodiscard]] OpError with_count(std::string_view name, std::uint64_t count) &&;
  [[nodiscard]] OpError with_u8(std::string_view name, std::uint8_t value) &&;
  // An error about a whole archive or file whose key may be one made for an entry ({name}) or a
  // place ({path}), as a conversion picks it: each of the two the error lacks is the subject.
  [[nodiscard]] OpError naming(const std::filesystem::path& subject) &&;
};

// A write the disk refused for want of room: ENOSPC, or EDQUOT for a user over the quota.
[[nodiscard]] bool out_of_space(const std::error_code& error);

// The message of a free-space failure: what the work itself needs and the reserve kept free
// shown apart ("error.no_space_reserve" {need}, {reserve}, {free}), or "error.no_space" {need},
// {free} without a reserve; sizes for people in the catalogue's units. `need` includes `reserve`.
struct NoSpaceMessage {
  std::string_view key;
  std::vector<core_log::Arg> args;
};
[[nodiscard]] NoSpaceMessage no_space_message(std::uint64_t need, std::uint64_t reserve, std::uint64_t free,
                                              const core_log::Catalog& catalog);

// The log's detail of a free-space failure: the need, the part of it kept free, what is free.
[[nodiscard]] std::string no_space_detail(std::uint64_t need, std::uint64_t reserve, std::uint64_t free);

// The message key under which every conversion of a cryptography error shows it to the user.
[[nodiscard]] std::string_view crypto_msg_id(const core_crypto::CryptoError& error);

}  // namespace core_ops
