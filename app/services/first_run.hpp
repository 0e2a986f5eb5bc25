#pragma once
// The choices of the first-run page: the language cards, the integration cards and which steps
// the page shows.

#include "registry/registry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::model {

// One option card of the first-run page; its index in its list is what the choice message
// carries.
struct Choice {
  std::string label;
  std::optional<std::string> hint;
  bool selectable = true;

  friend bool operator==(const Choice&, const Choice&) = default;
};

// The integration choice.
enum class Integrate : std::uint8_t { Offer = 0, Default = 1, Off = 2 };

// The first-run steps.
enum class FirstStep : std::uint8_t { Language = 0, View = 1, Integration = 2 };

// How default-application registration works on this system.
enum class DefaultAppMode : std::uint8_t { Direct = 0, SystemPage = 1, Unavailable = 2 };

// The window model's integration facts that the first-run page depends on.
struct IntegrationFacts {
  bool menus_own = false;     // the application installs its file-manager commands itself
  bool menus_system = false;  // the commands are system services the user switches on
  DefaultAppMode default_app_mode = DefaultAppMode::Unavailable;
};

// A language's own name (its catalogue's "lang.name"); the code itself when the code has no
// catalogue or it does not load.
[[nodiscard]] std::string language_name(const registry::Registry& registry, std::string_view code);

// One card per code of [app].languages, in order, labelled with the language's own name.
[[nodiscard]] std::vector<Choice> language_choices(const registry::Registry& registry);

// One card per integration value, in order, with the texts of the interface language.
[[nodiscard]] std::vector<Choice> integration_options(const registry::Registry& registry,
                                                      const IntegrationFacts& facts,
                                                      std::span<const Integrate> values);

// Language and view always; integration only when "associations" is not switched off and the
// system offers some way to integrate.
[[nodiscard]] std::vector<FirstStep> first_steps(const registry::Registry& registry, const IntegrationFacts& facts);

}  // namespace app::model
