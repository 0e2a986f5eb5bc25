#pragma once
// A key press as the window model reads it: one `Msg::Key` value. Bits 0-31 hold the key: the
// first character of the key's text (Shift with R gives "R"), or, where Ctrl turns the text into
// a control character, the letter of the key code (Ctrl+K gives "k"); or one of the eleven named
// keys. Ctrl counts as Command (bit 32), Alt as Option (bit 40), Shift is bit 48, and bit 56 says
// a widget (a text input) already handled the key. Other keys give no value.

#include "app/model/key.hpp"

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace app::ui::keys {

// The bits and the named keys' codes are the model's own, so the two sides cannot drift apart.
using namespace ::app::model::key;

// The value of a key press; none for a release, a modifier alone, an unnamed key or a key
// without a character.
[[nodiscard]] std::optional<std::uint64_t> key_value(const QKeyEvent& event, bool handled);

}  // namespace app::ui::keys
