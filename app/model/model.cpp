// The model's record, its dispatch, and the messages small enough to handle where they arrive.

#include "app/model/model.hpp"

#include "app/services/lists.hpp"

#include <algorithm>
#include <utility>

namespace app::model {
namespace {

// The window's integration on this system: where the file-manager menu commands come from and
// whether the application can register as the default one. On macOS the commands are services
// the user switches on in the system settings; elsewhere the application writes its own
// file-manager menus. The feature "associations" switches all of it off.
IntegrationFacts integration_on(const ::registry::Registry& settings, std::string_view system) {
  const bool associations = !settings.feature_off("associations");
  IntegrationFacts facts;
  if (system == "macos") {
    facts.menus_system = associations;
  } else {
    facts.menus_own = associations;
  }
  facts.default_app_mode = associations ? DefaultAppMode::Direct : DefaultAppMode::Unavailable;
  return facts;
}

// The position of the text in the list; 0 when it is not there.
std::size_t position_in(const std::vector<std::string>& list, std::string_view text) {
  const auto found = std::find(list.begin(), list.end(), text);
  return found == list.end() ? 0 : static_cast<std::size_t>(found - list.begin());
}

}  // namespace

Model Model::create(::registry::Registry settings, AppState loaded, std::filesystem::path start,
                    const app::probe::Probe& files, std::string_view system) {
  return Model(std::move(settings), std::move(loaded), std::move(start), files, system);
}

Model::Model(::registry::Registry settings, AppState loaded, std::filesystem::path start, const app::probe::Probe& files,
             std::string_view system)
    : registry(std::move(settings)),
      catalog(registry.messages()),
      state(std::move(loaded)),
      home(std::move(start)),
      probe_(&files),
      platform_(system) {
  const auto& app = registry.defaults().app;
  first_run = !state.onboarded;
  integration = integration_on(registry, platform_);
  first_choice[0] = position_in(app.languages, state.language);
  first_choice[1] = position_in(app.view.order, state.view);
  // The integration card that matches the menus in force: offer with them on, off without.
  const Integrate wanted = state.effective_menus(registry) ? Integrate::Offer : Integrate::Off;
  const auto choices = integration_choices();
  const auto found = std::find(choices.begin(), choices.end(), wanted);
  first_choice[2] = found == choices.end() ? 0 : static_cast<std::size_t>(found - choices.begin());
}

Effects Model::update(Msg message) {
  Effects out;
  dispatch(std::move(message), out);
  keep_window_for_user();
  return out;
}

void Model::dispatch(Msg message, Effects& out) {
  std::visit([this, &out](auto&& alternative) { on(std::move(alternative), out); }, std::move(message));
}

void Model::save(Effects& out) const { out.push_back(effect::SaveState{state}); }

void Model::on(msg::ShowWindow /*message*/, Effects& /*out*/) { show_window = true; }

// The shell handles the launch; it never reaches the model.
void Model::on(msg::Launched /*message*/, Effects& /*out*/) {}

void Model::on(msg::Hover message, Effects& /*out*/) { hover = message.over; }

void Model::on(msg::StepBack /*message*/, Effects& /*out*/) {
  if (first_run && first_step > 0) --first_step;
  clear_focus();
}

void Model::on(msg::Select message, Effects& out) {
  if (archive) archive->browser.select(message.node);
  open_error.reset();  // said of the row before
  clear_focus();
  preview_selected(out);
}

void Model::on(msg::ArchivePassword message, Effects& /*out*/) {
  // Only a locked archive asks for a password: text from anywhere else is not one.
  if (archive && std::holds_alternative<archive_status::Locked>(archive->status)) {
    archive->password_text = std::move(message.text);
  }
}

void Model::on(msg::Page message, Effects& out) {
  page = message.page;
  want_checksum(out);
  if (page == 4) {
    out.push_back(effect::KeysView{});
  } else if (page == 2) {
    out.push_back(effect::History{});
  }
}

void Model::on(msg::Section message, Effects& out) {
  section = message.section;
  if (section == 2) out.push_back(effect::History{});
}

void Model::on(msg::PaletteText message, Effects& /*out*/) {
  if (!palette) return;
  *palette = std::move(message.text);
  palette_index = 0;
}

void Model::on(msg::PauseJob message, Effects& out) {
  // An id without a job still asks to pause: the backend answers nothing for it.
  const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.id == message.id; });
  const bool paused = job != jobs.end() && std::holds_alternative<app::jobs::job_state::Paused>(job->state);
  out.push_back(effect::Pause{message.id, !paused});
}

void Model::on(msg::CancelJob message, Effects& out) { out.push_back(effect::Cancel{message.id}); }

void Model::on(msg::ShowSummary message, Effects& /*out*/) {
  summary = message.id;
  clear_focus();
}

void Model::on(msg::Collision message, Effects& out) {
  if (collision) {
    const CollisionAsk asked = std::exchange(collision, std::nullopt).value();
    out.push_back(effect::Collision{asked.job, asked.for_all, message.choice});
  }
  clear_focus();
}

void Model::on(msg::ForAll /*message*/, Effects& /*out*/) {
  if (collision) collision->for_all = !collision->for_all;
}

void Model::on(msg::CloseSummary /*message*/, Effects& /*out*/) {
  summary.reset();
  clear_focus();
}

void Model::on(msg::View message, Effects& out) {
  if (!contains_text(registry.defaults().app.view.order, message.view)) return;
  state.view = std::move(message.view);
  save(out);
  want_checksum(out);
}

void Model::on(msg::SuggestPassword message, Effects& out) {
  if (message.add) {
    dispatch(msg::Action{static_cast<std::uint8_t>(app::actions::Action::Password)}, out);
    return;
  }
  state.dismissed.insert(std::string(kSuggestPasswordId));
  save(out);
  clear_focus();
}

void Model::on(msg::ResetSuggestions /*message*/, Effects& out) {
  state.dismissed.clear();
  save(out);
}

}  // namespace app::model
