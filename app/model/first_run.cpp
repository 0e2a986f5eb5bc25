// First run, the interface language and the integration with the system.

#include "app/model/model.hpp"

#include "app/services/first_run.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app::model {

void Model::on(msg::FirstChoice message, Effects& out) {
  if (!first_run) return;
  const std::vector<FirstStep> steps = first_steps(registry, integration);
  if (first_step >= steps.size()) return;
  const FirstStep step = steps[first_step];
  const auto& languages = registry.defaults().app.languages;
  // Every card of a step can be chosen, so the index only has to name one.
  std::size_t cards = 0;
  switch (step) {
    case FirstStep::Language:
      cards = languages.size();
      break;
    case FirstStep::View:
      cards = registry.defaults().app.view.order.size();
      break;
    case FirstStep::Integration:
      cards = integration_choices().size();
      break;
  }
  if (message.index >= cards) return;
  first_choice[static_cast<std::size_t>(step)] = message.index;
  // The page redraws in the chosen language at once; only "Get started" saves it.
  if (step == FirstStep::Language) set_language(languages[message.index], out);
}

void Model::on(msg::FirstNext /*message*/, Effects& out) {
  if (!first_run) return;
  const std::vector<FirstStep> steps = first_steps(registry, integration);
  ++first_step;
  clear_focus();
  if (first_step < steps.size()) return;
  finish_first_run(true, out);
}

void Model::finish_first_run(bool integrate, Effects& out) {
  const std::vector<FirstStep> steps = first_steps(registry, integration);
  const auto& app = registry.defaults().app;
  if (first_choice[0] < app.languages.size()) state.language = app.languages[first_choice[0]];
  if (first_choice[1] < app.view.order.size()) state.view = app.view.order[first_choice[1]];
  const bool offered = std::find(steps.begin(), steps.end(), FirstStep::Integration) != steps.end();
  const std::vector<Integrate> choices = integration_choices();
  if (integrate && offered && first_choice[2] < choices.size()) {
    const Integrate choice = choices[first_choice[2]];
    if (choice == Integrate::Default) {
      on(msg::DefaultApp{}, out);
    } else if (integration.menus_own) {
      // The application's own file-manager commands follow the choice; where they are system
      // services the user switches them on in the system settings instead.
      state.menus = choice == Integrate::Offer;
      out.push_back(effect::Menus{*state.menus});
    }
  }
  first_step = steps.size();
  state.onboarded = true;
  first_run = false;
  save(out);
}

void Model::on(msg::FirstLanguage message, Effects& out) {
  set_language(message.code, out);
  save(out);
}

void Model::set_language(std::string_view code, Effects& out) {
  // The registry switches only to a catalogue that loads; anything else keeps the language.
  const auto loaded = registry.catalog(code);
  if (!loaded || !*loaded) return;
  registry.localize(code);
  catalog = core_log::Catalog(registry.messages());
  state.language = std::string(code);
  out.push_back(effect::Language{std::string(code)});
}

void Model::on(msg::Menus /*message*/, Effects& out) {
  if (integration.menus_own) {
    // What the settings show flips, so the toggle does what it looks like it will; the backend
    // always hears of it.
    const bool on = !menus_shown_on();
    state.menus = on;
    // Shown as asked until the backend says what the files hold.
    menus_installed.reset();
    menus_failure.reset();
    out.push_back(effect::Menus{on});
    save(out);
  } else if (integration.menus_system) {
    out.push_back(effect::OpenServicesSettings{});
  }
}

void Model::on(msg::DefaultApp /*message*/, Effects& out) {
  if (integration.default_app_mode == DefaultAppMode::Unavailable) return;
  default_app_result.reset();
  out.push_back(effect::SetDefaultApp{});
}

}  // namespace app::model
