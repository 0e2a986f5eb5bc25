/*
 * Turns the registry and the integration facts into what the first-run page shows: language cards,
 * integration cards and the list of steps. Cards keep the order of their input, so an index into
 * the result is also an index into the language codes or the given values. The texts are copied
 * into the cards, so a change of language or facts needs a new call.
 */
#include "app/services/first_run.hpp"

namespace app::model {

std::string language_name(const registry::Registry& registry, std::string_view code) {
  const auto catalogue = registry.catalog(code);
  // The outer test covers a failed lookup and has to come first; only a successful one may be
  // dereferenced.
  if (!catalogue || !*catalogue) return std::string(code);
  return (*catalogue)->language_name();
}

std::vector<Choice> language_choices(const registry::Registry& registry) {
  std::vector<Choice> choices;
  for (const auto& code : registry.defaults().app.languages) choices.push_back({language_name(registry, code), {}, true});
  return choices;
}

std::vector<Choice> integration_options(const registry::Registry& registry, const IntegrationFacts& facts,
                                        std::span<const Integrate> values) {
  const auto& messages = registry.messages();
  const auto card = [&](std::string_view label, std::string_view hint) {
    // Keys are put together here, so a search for a full key such as
    // "ui.first.integration_offer_hint" does not lead to this code.
    const std::string prefix = "ui.first.integration_";
    return Choice{messages.text(prefix + std::string(label)), messages.text(prefix + std::string(hint)), true};
  };
  std::vector<Choice> choices;
  for (const Integrate value : values) {
    // No default branch: a new Integrate value without a case would add no card and shift the
    // indexes of those after it.
    switch (value) {
      case Integrate::Offer: choices.push_back(card("offer", "offer_hint")); break;
      case Integrate::Default:
        choices.push_back(card("default", facts.default_app_mode == DefaultAppMode::SystemPage ? "default_page_hint"
                                                                                              : "default_hint"));
        break;
      case Integrate::Off: choices.push_back(card("off", "off_hint")); break;
    }
  }
  return choices;
}

std::vector<FirstStep> first_steps(const registry::Registry& registry, const IntegrationFacts& facts) {
  std::vector<FirstStep> steps = {FirstStep::Language, FirstStep::View};
  // Any one of the three ways is enough.
  const bool can_integrate =
      facts.menus_own || facts.menus_system || facts.default_app_mode != DefaultAppMode::Unavailable;
  if (!registry.feature_off("associations") && can_integrate) steps.push_back(FirstStep::Integration);
  return steps;
}

}  // namespace app::model
