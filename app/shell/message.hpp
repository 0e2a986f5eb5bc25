#pragma once
// What a control sends. A control keeps its message and sends a copy each time it is used;
// messages that carry typed secrets cannot be copied and are never kept by a control (inputs make
// theirs from the text at hand).

#include "app/model/vocabulary.hpp"

#include <functional>
#include <optional>

namespace app::ui {

// Where the screens' messages go: the window's update.
using Emit = std::function<void(model::Msg)>;

// A copy of the message; none for one that carries a secret.
[[nodiscard]] std::optional<model::Msg> copy_message(const model::Msg& message);

}  // namespace app::ui
