#include "app/shell/message.hpp"

#include <type_traits>
#include <variant>

namespace app::ui {

namespace {

// Copies a variant alternative by alternative: copyable ones as they are, none for the rest.
template <typename Variant>
std::optional<Variant> copy_variant(const Variant& value) {
  return std::visit(
      [](const auto& alternative) -> std::optional<Variant> {
        using T = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_copy_constructible_v<T>) {
          return Variant(alternative);
        } else {
          return std::nullopt;
        }
      },
      value);
}

}  // namespace

std::optional<model::Msg> copy_message(const model::Msg& message) {
  // The dialog and wizard messages hold secrets in some of their sub-messages only.
  if (const auto* dialog = std::get_if<model::msg::Dialog>(&message)) {
    auto inner = copy_variant(dialog->msg);
    if (!inner) return std::nullopt;
    return model::Msg(model::msg::Dialog{std::move(*inner)});
  }
  if (const auto* wizard = std::get_if<model::msg::Wizard>(&message)) {
    auto inner = copy_variant(wizard->msg);
    if (!inner) return std::nullopt;
    return model::Msg(model::msg::Wizard{std::move(*inner)});
  }
  return copy_variant(message);
}

}  // namespace app::ui
