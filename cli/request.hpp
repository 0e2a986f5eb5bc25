#pragma once

// From a parsed command line to the request planning takes: the profile it starts from, the
// command's options laid over it, and the password from a password file, a question at the
// terminal, the saved passwords or nowhere. Every failure is the text to show.

#include "cli/command.hpp"
#include "cli/ui.hpp"
#include "core-crypto/secret.hpp"
#include "core-ops/spec.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace cli {

using SpecResult = sys::Result<core_ops::OpSpec, std::string>;
using SharedPassword = std::shared_ptr<const core_crypto::Password>;

// The request of one command. Whether standard input is a terminal decides the questions.
[[nodiscard]] SpecResult build_spec(const Ui& ui, core_ops::Op op, const Matches& matches);

// The first line of a password file, without its line end and carriage returns left at its
// end; every byte read is overwritten before this returns.
[[nodiscard]] sys::Result<SharedPassword, std::string> password_from_file(const registry::Registry& registry,
                                                                        const std::filesystem::path& path);

// The saved password of the archive, when it needs one and the store has it. Says why none was
// found as a warning (nothing under --json); never fails.
[[nodiscard]] SharedPassword saved_password(const Ui& ui, const std::optional<std::filesystem::path>& archive,
                                            bool stdin_tty);

}  // namespace cli
