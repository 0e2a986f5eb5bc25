#pragma once

// Questions the program asks at the terminal: a password (twice when creating) and a yes/no
// confirmation.

#include "cli/ui.hpp"
#include "core-crypto/secret.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <string>
#include <string_view>

namespace cli {

// The error is the text to show.
using PasswordResult = sys::Result<core_crypto::Password, std::string>;

// Entered bytes as a password: "cli.password_empty" for nothing, the text of the cryptography's
// key when it refuses them.
[[nodiscard]] PasswordResult password_of(const registry::Registry& registry, std::string_view bytes);

// "cli.password", and with `repeat` "cli.password_repeat"; different entries give
// "cli.password_mismatch". Every entry is overwritten once it is no longer needed.
[[nodiscard]] PasswordResult prompt_password(const Ui& ui, bool repeat);

// "cli.confirm" with the first keys of "cli.keys_yes" and "cli.keys_no"; yes only for a key of
// "cli.keys_yes".
[[nodiscard]] bool confirm(const Ui& ui);

}  // namespace cli
