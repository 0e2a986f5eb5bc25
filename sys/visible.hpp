#pragma once

// Names and paths as the command line and the window show them. They come from archives and
// disks that anyone may have made: a control character in them could move the cursor, retitle
// or recolour the terminal, or start a line that looks like the program's own, and a
// bidirectional override could show a name reversed ("invoice<RLO>gpj.exe" reads as
// "invoiceexe.jpg"). Every such character is shown as a visible escape instead, as `ls -b`
// does, by the same rule on both front ends; JSON output escapes by its own rules and never
// comes here.

#include <string>
#include <string_view>

namespace sys {

// `text` with every C0 and C1 control, DEL, bidirectional control (marks, embeddings,
// overrides, isolates), line and paragraph separator written as an escape: "\n", "\r", "\t",
// "\a", "\b", "\f", "\v" and "\e" for the common ones, "\xHH" for the other ASCII controls and
// "\u{hex}" for the rest. A broken UTF-8 sequence shows as U+FFFD. A backslash stays as it is:
// it acts on nothing, and a name that spells an escape with it still stays on its own line.
[[nodiscard]] std::string visible(std::string_view text);

}  // namespace sys
