#pragma once

// The terminal: whether the standard descriptors are terminals, secret lines read with the
// echo off, single keys read without waiting for Enter, and the interrupt handler that cancels
// a run. Terminal attributes are changed for one read only and put back at once, also when an
// interrupt ends the process in the middle of that read.

#include "cli/ui.hpp"
#include "core-crypto/secret_text.hpp"
#include "core-ops/event.hpp"
#include "sys/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace cli::term {

[[nodiscard]] bool stdin_is_tty();
[[nodiscard]] bool stderr_is_tty();

// The error's own text: what the system said about a failed terminal read or write.
using IoText = std::string;

// Writes the prompt on `err`, reads one line with the echo off (or as it comes when standard
// input is not a terminal), ends the line the terminal did not echo and drops the line end.
// At the end of the input the text is empty.
[[nodiscard]] sys::Result<core_crypto::SecretText, IoText> read_secret(std::string_view prompt, Stream& err);
// One line of standard input, line end included, with only the echo switched off.
[[nodiscard]] sys::Result<core_crypto::SecretText, IoText> read_line_hidden();

// One key without Enter and without echo; none when standard input is not a terminal (then
// nothing is written), on a read error or for a broken UTF-8 sequence.
[[nodiscard]] std::optional<char32_t> read_key(std::string_view prompt, Stream& err);
// One UTF-8 character from standard input; none for a broken sequence or the end of input.
[[nodiscard]] sys::Result<std::optional<char32_t>, IoText> read_char();

// Keeps the run's token in the process-wide slot (the first one given stays) and installs the
// interrupt handler: the first interrupt sets the token's flag, a later one ends the process.
void install_cancel(const core_ops::CancelToken& token);
// The SIGINT handler.
void on_interrupt(int signal);

// The UTF-8 bytes of one character.
[[nodiscard]] std::string utf8(char32_t c);

}  // namespace cli::term
